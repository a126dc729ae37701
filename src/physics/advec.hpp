// Nonlinear term in divergence form and its explicit time step.
#pragma once

#include "transforms/fft.hpp"
#include "timestep/update.hpp"

namespace advec {

using block::Block;

// The advection update, with its three scratch blocks; transforms through
// the run's Transforms. Not re-entrant.
class Advection {
 public:
  // real_products: the products formed from the real parts of the physical
  // velocity alone (a dealiased run), else as full complex products.
  explicit Advection(fft::Transforms& t, bool real_products = false);

  // axc = −ik·FFT(u·u) − il·FFT(u·v) + fxh, ayc = −ik·FFT(u·v) − il·FFT(v·v) + fyh,
  // the products formed in physical space as full complex products (of the
  // real parts alone with real_products). Then
  // uh += dt·axc on step tt = 1 (forward Euler), uh += dtl·axc − dts·axp on
  // every other step (Adams–Bashforth), likewise vh; finally axp = axc,
  // ayp = ayc. All blocks spectral; no two arguments may be the same block.
  // Collective: five 2-D transforms.
  void advection(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
                 const Block& fxh, const Block& fyh, const Block& ik, const Block& il, int tt,
                 const update::Scheme& s) {
    advection(uh, vh, axc, ayc, axp, ayp, fxh, fyh, ik, il, tt, s, {});
  }

  // The same update, then the closing operations applied to each advanced
  // value while it is at hand: bit for bit the separate passes
  //   advection(...); uh, vh ← d·uh, d·vh (when c.d); projection (when c.p1).
  // axc, ayc, axp, ayp hold the raw tendencies, as after advection.
  void advection(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
                 const Block& fxh, const Block& fyh, const Block& ik, const Block& il, int tt,
                 const update::Scheme& s, const update::Closing& c);

 private:
  void products_in_spectral_space(const Block& uh, const Block& vh);

  fft::Transforms& t_;
  bool real_products_;
  // Three blocks, each completely overwritten before it is read, that hold in
  // turn the physical velocity (transposed physical layout), its quadratic
  // products (the same layout) and their forward transforms (spectral
  // layout): ur, then uur, then uuh in one; vr, vvr, vvh in the second; uvr,
  // uvh in the third. The products pass reads ur(i) and vr(i) before it
  // writes uur(i) and vvr(i) in their place, and the forward transforms run
  // in place: a smaller working set than eight blocks, the same values.
  Block scr_u_, scr_v_, scr_uv_;
};

}  // namespace advec
