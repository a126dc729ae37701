// Spectral filters of the velocity; offered to the time step, not applied by
// the driver.
#pragma once

#include "def.hpp"

namespace filt {

// uh, vh ← G·uh, G·vh with G = exp(−(|kx|² + |ky|²)·2dx²). Not collective.
void gaussian(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il);

// Sharp cut-off: modes with |kx| ≥ kc or |ky| ≥ kc set to zero. Not collective.
void cut_off(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il);

}  // namespace filt
