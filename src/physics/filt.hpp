// Spectral filters of the velocity; offered to the time step, not applied by
// the driver.
#pragma once

#include "core/block.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace filt {

using block::Block;

// Gaussian coefficient C = 2·dx², evaluated in single precision
// (0.00030119644, bits 0x399DE9E7 for n = 512).
inline def::real gc(def::real dx) { return 2.0f * (dx * dx); }
// Cut-off wavenumber of the sharp filter, the integer part of n/3 (170 for n = 512).
inline def::real kc(int n) { return def::real(n / 3); }

// uh, vh ← G·uh, G·vh with G = exp(−(|ik|² + |il|²)·c), |·| the complex
// magnitude, both parts of each value scaled. Spectral layout, in place, not
// collective.
void gaussian(Block& uh, Block& vh, const Block& ik, const Block& il, def::real c);

// Sharp cut-off over the whole block: modes with |kx| ≥ kc or |ky| ≥ kc set to
// zero, every other mode left as it was. Not collective.
void cut_off(Block& uh, Block& vh, const Block& ik, const Block& il, def::real kc);

}  // namespace filt

}  // namespace VORTANE_PRECISION
}  // namespace vortane
