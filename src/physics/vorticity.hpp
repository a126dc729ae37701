// The vorticity of the spectral velocity, in physical space.
#pragma once

#include "transforms/fft.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace vorticity {

using block::Block;

// ω = ∂u/∂y − ∂v/∂x of one mode: il·uh − ik·vh as full complex products.
inline def::cplx mode(def::cplx uh, def::cplx vh, def::cplx ik, def::cplx il) {
  return def::cmul(il, uh) - def::cmul(ik, vh);
}

// omegah = il·uh − ik·vh at every mode (mode() above), spectral layout;
// omegah distinct from the others. Not collective.
void spectral(const Block& uh, const Block& vh, const Block& ik, const Block& il, Block& omegah);

// The vorticity with its spectral scratch block; transforms through the
// run's Transforms. Not re-entrant.
class Vorticity {
 public:
  explicit Vorticity(fft::Transforms& t) : t_(t), omegah_(grid::make_block(t.grid())) {}

  // omega = ∂u/∂y − ∂v/∂x of the spectral velocity, il·uh − ik·vh as full
  // complex products, complex, in the natural physical layout (x along the
  // row). uh, vh are only read. Collective: one inverse transform and one
  // transpose.
  void vorticity(const Block& uh, const Block& vh, Block& omega, const Block& ik,
                 const Block& il);

 private:
  fft::Transforms& t_;
  Block omegah_;  // the vorticity, spectral layout
};

}  // namespace vorticity

}  // namespace VORTANE_PRECISION
}  // namespace vortane
