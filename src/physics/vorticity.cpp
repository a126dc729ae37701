#include "physics/vorticity.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace vorticity {

void spectral(const Block& uh, const Block& vh, const Block& ik, const Block& il, Block& omegah) {
  for (int i = 0; i < uh.size(); ++i) omegah[i] = mode(uh[i], vh[i], ik[i], il[i]);
}

void Vorticity::vorticity(const Block& uh, const Block& vh, Block& omega, const Block& ik,
                          const Block& il) {
  spectral(uh, vh, ik, il, omegah_);
  t_.ifft2(omegah_, omega);  // transposed physical layout
  t_.mpitranspose(omega);    // natural physical layout
}

}  // namespace vorticity

}  // namespace VORTANE_PRECISION
}  // namespace vortane
