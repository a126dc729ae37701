// Spectral filters of the velocity; offered to the time step, not applied by
// the driver.
#pragma once

#include "def.hpp"

namespace filt {

// Gaussian coefficient C = 2·dx², evaluated in single precision
// (0.00030119644, bits 0x399DE9E7 for n = 512).
inline constexpr float gc = 2.0f * (def::dx * def::dx);

// uh, vh ← G·uh, G·vh with G = exp(−(|ik|² + |il|²)·gc), |·| the complex
// magnitude, both parts of each value scaled. Spectral layout, in place, not
// collective.
void gaussian(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il);

// Sharp cut-off over the whole block: modes with |kx| ≥ kc or |ky| ≥ kc set to
// zero, every other mode left as it was. Not collective.
void cut_off(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il);

}  // namespace filt
