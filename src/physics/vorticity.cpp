#include "physics/vorticity.hpp"

namespace vorticity {

void Vorticity::vorticity(const Block& uh, const Block& vh, Block& omega, const Block& ik,
                          const Block& il) {
  for (int i = 0; i < uh.size(); ++i)
    omegah_[i] = def::cmul(il[i], uh[i]) - def::cmul(ik[i], vh[i]);
  t_.ifft2(omegah_, omega);  // transposed physical layout
  t_.mpitranspose(omega);    // natural physical layout
}

}  // namespace vorticity
