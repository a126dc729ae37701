// Nonlinear term in divergence form and its explicit time step.
#pragma once

#include "def.hpp"

namespace advec {

// axc = −ik·FFT(u·u) − il·FFT(u·v) + fxh, ayc = −ik·FFT(u·v) − il·FFT(v·v) + fyh,
// the products formed in physical space as full complex products. Then
// uh += dt·axc on step tt = 1 (forward Euler), uh += dtl·axc − dts·axp on every
// other step (Adams–Bashforth), likewise vh; finally axp = axc, ayp = ayc.
// All blocks spectral. Collective: five 2-D transforms.
void advection(def::Block& uh, def::Block& vh, def::Block& axc, def::Block& ayc, def::Block& axp,
               def::Block& ayp, const def::Block& fxh, const def::Block& fyh, const def::Block& ik,
               const def::Block& il);

}  // namespace advec
