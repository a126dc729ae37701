// Nonlinear term in divergence form and its explicit time step.
#pragma once

#include "def.hpp"

namespace advec {

// axc = −ik·FFT(u·u) − il·FFT(u·v) + fxh, ayc = −ik·FFT(u·v) − il·FFT(v·v) + fyh,
// the products formed in physical space as full complex products. Then
// uh += dt·axc on step tt = 1 (forward Euler), uh += dtl·axc − dts·axp on every
// other step (Adams–Bashforth), likewise vh; finally axp = axc, ayp = ayc.
// All blocks spectral; no two arguments may be the same block. Collective:
// five 2-D transforms.
void advection(def::Block& uh, def::Block& vh, def::Block& axc, def::Block& ayc, def::Block& axp,
               def::Block& ayp, const def::Block& fxh, const def::Block& fyh, const def::Block& ik,
               const def::Block& il);

// The three flow operators of a DNS step in one call, bit for bit the sequence
//   advection(uh, vh, axc, ayc, axp, ayp, fxh, fyh, ik, il);
//   sgs::diffusion(uh, vh, d);
//   press::pressure_proj(uh, vh, p1, p2, p3);
// The viscous factor and the projection act value by value on the advanced
// velocity, so they are applied in the last pass of the advection, while each
// value is at hand: the same operations on the same values, two passes over
// uh and vh fewer. axc, ayc, axp, ayp hold the raw tendencies, as after
// advection. d, p1, p2, p3 real, spectral; no two arguments may be the same
// block. Collective: five 2-D transforms.
void advection_diffusion_proj(def::Block& uh, def::Block& vh, def::Block& axc, def::Block& ayc,
                              def::Block& axp, def::Block& ayp, const def::Block& fxh,
                              const def::Block& fyh, const def::Block& ik, const def::Block& il,
                              const def::RealBlock& d, const def::RealBlock& p1,
                              const def::RealBlock& p2, const def::RealBlock& p3);

}  // namespace advec
