// Projection of the spectral velocity onto divergence-free fields.
#pragma once

#include "def.hpp"

namespace press {

// Per mode, (uh, vh) ← [[p1, p2], [p2, p3]]·(uh, vh) = (I − k kᵀ/|k|²)·(uh, vh),
// both new values from the old ones. Spectral layout, in place, not collective.
void pressure_proj(def::Block& uh, def::Block& vh, const def::RealBlock& p1,
                   const def::RealBlock& p2, const def::RealBlock& p3);

}  // namespace press
