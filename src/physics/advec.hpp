// Nonlinear term in divergence form, as a term of the equation, and its
// explicit time step.
#pragma once

#include "transforms/fft.hpp"
#include "physics/update.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace advec {

using block::Block;

// The advection term with its three scratch blocks; transforms through the
// run's Transforms. Not re-entrant.
class Advection {
 public:
  // real_products: the products formed from the real parts of the physical
  // velocity alone (a dealiased run), else as full complex products.
  explicit Advection(fft::Transforms& t, bool real_products = false);

  // The tendency is added to the velocity it advances.
  static constexpr bool adds = true;

  // The tendency of the velocity uh, vh:
  //   nx = −ik·FFT(u·u) − il·FFT(u·v) + fxh,  ny = −ik·FFT(u·v) − il·FFT(v·v) + fyh,
  // the products formed in physical space as full complex products (of the
  // real parts alone with real_products); the first product negated, the
  // second subtracted, the forcing added last. Handed to finish(i, nx, ny)
  // four modes from i at a time, every mode once, strip by strip of rows as
  // the last forward transform writes them, while they are in cache; finish
  // may write uh and vh at the modes it is given (they are read only before
  // the last transform). All blocks spectral. Collective: five 2-D
  // transforms.
  template <class Finish>
  void tendency(const Block& uh, const Block& vh, const Block& fxh, const Block& fyh,
                const Block& ik, const Block& il, const Finish& finish);

  // The same tendency alone, stored into nx, ny (distinct from the others).
  // Collective.
  void tendency(const Block& uh, const Block& vh, const Block& fxh, const Block& fyh,
                const Block& ik, const Block& il, Block& nx, Block& ny);

  // The update of the ab2-split scheme: with nx, ny the tendency above,
  // uh += dt·nx on step tt = 1 (forward Euler), uh += dtl·nx − dts·axp on
  // every other step (Adams–Bashforth), likewise vh; then axp = nx, ayp = ny;
  // then the closing operations applied to each advanced value while it is
  // at hand: bit for bit the separate passes
  //   update; uh, vh ← d·uh, d·vh (when c.d); projection (when c.p1).
  // All blocks spectral; no two arguments may be the same block.
  // Collective: five 2-D transforms.
  // From now on every tendency also leaves the real parts of the physical
  // velocity it formed in ur, vr (transposed physical layout), for the
  // passive tracers to be advected by the same velocity; null: none (the
  // default). One extra pass over the rows of vr as they are written.
  void keep_velocity(block::RealBlock* ur, block::RealBlock* vr) {
    keep_u_ = ur;
    keep_v_ = vr;
  }

  void advection(Block& uh, Block& vh, Block& axp, Block& ayp, const Block& fxh,
                 const Block& fyh, const Block& ik, const Block& il, int tt,
                 const update::Scheme& s, const update::Closing& c = {});

 private:
  // What the last pass reads: the forcing, the derivative factors and the
  // spectral products.
  struct Inputs {
    const def::cplx *fxh, *fyh, *ik, *il, *uuh, *uvh, *vvh;
  };
  template <class Finish>
  struct LastPass {
    Inputs b;
    Finish f;
    CVEC_INLINE void run(int begin, int end) const {
      using cvec::load;
      const Inputs a = b;  // local copies, which the stores cannot change
      const Finish g = f;
      for (int i = begin; i < end; i += cvec::width) {
        const cvec::C4 k = load(a.ik + i), l = load(a.il + i), uv = load(a.uvh + i);
        const cvec::C4 nx = (-cvec::mul(k, load(a.uuh + i)) - cvec::mul(l, uv)) + load(a.fxh + i);
        const cvec::C4 ny = (-cvec::mul(k, uv) - cvec::mul(l, load(a.vvh + i))) + load(a.fyh + i);
        g(i, nx, ny);
      }
    }
  };

  // uuh and uvh into their blocks, vvr ready for its forward transform.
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
  block::RealBlock *keep_u_ = nullptr, *keep_v_ = nullptr;
};

template <class Finish>
void Advection::tendency(const Block& uh, const Block& vh, const Block& fxh, const Block& fyh,
                         const Block& ik, const Block& il, const Finish& finish) {
  products_in_spectral_space(uh, vh);
  const LastPass<Finish> pass{
      {fxh.data(), fyh.data(), ik.data(), il.data(), scr_u_.data(), scr_uv_.data(), scr_v_.data()},
      finish};
  // vvh, and the last pass over each strip of its rows as soon as it is
  // written (uuh and uvh are whole by then).
  const int n = t_.grid().nx;  // the spectral rows, along kx
  t_.fft2(scr_v_, scr_v_, [&](int r0, int r1) { cvec::run_range(pass, r0 * n, r1 * n); });
}

}  // namespace advec

}  // namespace VORTANE_PRECISION
}  // namespace vortane
