#include "physics/filt.hpp"

#include <cmath>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace filt {
namespace {

// The complex magnitude |z| = hypot(re, im), as the C library's cabsf.
def::real mag(def::cplx z) { return std::hypot(z.real(), z.imag()); }

}  // namespace

void gaussian(Block& uh, Block& vh, const Block& ik, const Block& il, def::real c) {
  for (int i = 0; i < uh.size(); ++i) {
    const def::real a = mag(ik[i]);
    const def::real b = mag(il[i]);
    const def::real g = std::exp(-(a * a + b * b) * c);
    uh[i] = def::rscale(g, uh[i]);
    vh[i] = def::rscale(g, vh[i]);
  }
}

void cut_off(Block& uh, Block& vh, const Block& ik, const Block& il, def::real kc) {
  for (int i = 0; i < uh.size(); ++i) {
    // Inclusive and per axis: with kc = 170, index 170 goes and 169 stays.
    if (mag(ik[i]) >= kc || mag(il[i]) >= kc) {
      uh[i] = 0.0f;
      vh[i] = 0.0f;
    }
  }
}

}  // namespace filt

}  // namespace VORTANE_PRECISION
}  // namespace vortane
