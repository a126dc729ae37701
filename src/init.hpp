// The initial velocity: a random field, its spectrum shaped.
#pragma once

#include "grid.hpp"

namespace init {

// u, v ← (2r − 1, 0) in the natural physical layout, r the uniform draws of
// the process's generator, alternating u, v position by position. The
// generator: std::seed_seq over 12 entries rank·86345 + 23456, std::mt19937
// seeded from it, each draw the top 24 bits of a 32-bit output times 2^-24.
// Not collective.
void random_field(const grid::Grid& g, block::Block& u, block::Block& v);

// The initial spectrum: per mode, with s = k2, u ← ((0.5·u)·(s·s))·e and the
// same for v, e = exp(−(s·π/16)), each real factor applied as the complex
// number (factor, 0) and every product rounded in this order. The factor
// ½·|k|⁴·exp(−π|k|²/16) peaks at |k|² = 32/π and underflows to zero from
// |k|² = 600 on. Spectral layout, in place, not collective.
void shape_spectrum(block::Block& u, block::Block& v, const block::RealBlock& k2);

}  // namespace init
