#include "util.hpp"

#include "fft.hpp"

namespace util {
namespace {

def::Block omegah;  // the vorticity, spectral layout

}  // namespace

void vorticity(const def::Block& uh, const def::Block& vh, def::Block& omega,
               const def::Block& ik, const def::Block& il) {
  // ∂u/∂y − ∂v/∂x: il·uh − ik·vh, both full complex products.
  for (int i = 0; i < def::bs; ++i) omegah[i] = def::cmul(il[i], uh[i]) - def::cmul(ik[i], vh[i]);
  fft::ifft2(omegah, omega);  // transposed physical layout
  fft::mpitranspose(omega);   // natural physical layout
}

}  // namespace util
