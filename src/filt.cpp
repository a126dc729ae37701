/*
 * Damps or zeroes velocity modes in place, each from its own position's wavenumbers, so no process
 * needs another's data.
 */
#include "filt.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace filt {

// At n = 512 compilation stops unless gc has exactly these bits.
static_assert(def::n != 512 || std::bit_cast<std::uint32_t>(gc) == 0x399DE9E7u);

namespace {

// The complex magnitude |z| = hypot(re, im), as the C library's cabsf.
float mag(def::cplx z) { return std::hypot(z.real(), z.imag()); }

}  // namespace

void gaussian(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il) {
  for (int i = 0; i < def::bs; ++i) {
    const float a = mag(ik[i]);
    const float b = mag(il[i]);
    const float g = std::exp(-(a * a + b * b) * gc);
    // One real factor for both components keeps a divergence-free mode divergence-free.
    uh[i] = def::rscale(g, uh[i]);
    vh[i] = def::rscale(g, vh[i]);
  }
}

void cut_off(def::Block& uh, def::Block& vh, const def::Block& ik, const def::Block& il) {
  for (int i = 0; i < def::bs; ++i) {
    if (mag(ik[i]) >= def::kc || mag(il[i]) >= def::kc) {
      uh[i] = 0.0f;
      vh[i] = 0.0f;
    }
  }
}

}  // namespace filt
