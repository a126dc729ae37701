// Projection of the spectral velocity onto divergence-free fields.
#pragma once

#include "core/block.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace press {

// Per mode, (uh, vh) ← [[p1, p2], [p2, p3]]·(uh, vh) = (I − k kᵀ/|k|²)·(uh, vh),
// both new values from the old ones. Spectral layout, in place, not collective.
void pressure_proj(block::Block& uh, block::Block& vh, const block::RealBlock& p1,
                   const block::RealBlock& p2, const block::RealBlock& p3);

}  // namespace press

}  // namespace VORTANE_PRECISION
}  // namespace vortane
