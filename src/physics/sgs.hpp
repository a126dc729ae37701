// Dissipation of a step: the Crank–Nicolson viscous factor of a DNS run, or
// the Smagorinsky sub-grid stress of an LES run.
#pragma once

#include "transforms/fft.hpp"
#include "physics/update.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace sgs {

using block::Block;
using block::RealBlock;

// uh ← d·uh, vh ← d·vh per mode, the real factor scaling both parts.
// Spectral layout, in place, not collective.
void diffusion(Block& uh, Block& vh, const RealBlock& d);

// The Smagorinsky coefficient (cs·dx)², the inner product rounded first;
// squaring cs and dx separately lands one ulp higher.
inline def::real cs2(def::real dx) { return (def::cs * dx) * (def::cs * dx); }

// The sub-grid term with its three work blocks; transforms through the
// run's Transforms. Not re-entrant.
class Smagorinsky {
 public:
  Smagorinsky(fft::Transforms& t, def::real cs2);

  // The tendency, the stress divergence, is subtracted from the velocity.
  static constexpr bool adds = false;

  // Strain rates S from uh, vh; the eddy viscosity vt = cs2·sqrt(2·S:S)
  // with the principal square root, complex; stress tau = −(2·vt·S);
  // tendency bx = ik·tau_xxh + il·tau_xyh, by = ik·tau_xyh + il·tau_yyh (the
  // velocity's tendency is −(bx, by)). All products are full complex
  // products; imaginary parts are kept throughout. The tendency is handed to
  // finish(i, bx, by) four modes from i at a time, strip by strip of rows as
  // the last forward transform writes them; finish may write uh and vh at the
  // modes it is given. With vt given, the eddy viscosity is stored there
  // (transposed physical layout). Collective: three inverse then three
  // forward 2-D transforms.
  template <class Finish>
  void tendency(const Block& uh, const Block& vh, const Block& ik, const Block& il,
                const Finish& finish, Block* vt = nullptr);

  // The same tendency alone, stored into bx, by (distinct from the others).
  // Collective.
  void tendency(const Block& uh, const Block& vh, const Block& ik, const Block& il, Block& bx,
                Block& by, Block* vt = nullptr);

  // The update of the ab2-split scheme: with bx, by the tendency above,
  // uh −= dt·bx on step tt = 1 (bxp not read), uh −= (dtl·bx − dts·bxp)
  // otherwise, likewise vh; then bxp = bx, byp = by; then the closing
  // operations applied to each updated value while it is at hand, bit for
  // bit the separate passes. uh, vh, bxp, byp are advanced, ik, il read; no
  // two arguments may be the same block. Collective: six 2-D transforms.
  void eddy_viscosity(Block& uh, Block& vh, Block& bxp, Block& byp, const Block& ik,
                      const Block& il, int tt, const update::Scheme& s,
                      const update::Closing& c = {}, Block* vt = nullptr);

  def::real cs2() const { return cs2_; }

 private:
  struct Inputs {
    const def::cplx *ik, *il, *tau_xxh, *tau_xyh, *tau_yyh;
  };
  template <class Finish>
  struct LastPass {
    Inputs b;
    Finish f;
    CVEC_INLINE void run(int begin, int end) const {
      using cvec::load;
      using cvec::mul;
      const Inputs a = b;  // local copies, which the stores cannot change
      const Finish g = f;
      for (int i = begin; i < end; i += cvec::width) {
        const cvec::C4 k = load(a.ik + i), l = load(a.il + i), xy = load(a.tau_xyh + i);
        const cvec::C4 bx = mul(k, load(a.tau_xxh + i)) + mul(l, xy);
        const cvec::C4 by = mul(k, xy) + mul(l, load(a.tau_yyh + i));
        g(i, bx, by);
      }
    }
  };

  // tau_xxh, tau_xyh into their blocks, tau_yy ready for its forward
  // transform.
  void stresses(const Block& uh, const Block& vh, const Block& ik, const Block& il, Block* vt);

  fft::Transforms& t_;
  def::real cs2_;
  // Each of the three holds one component in turn: its spectral strain rate,
  // its physical strain rate (the inverse transform in place), its physical
  // stress (the stress pass reads S(i) before it writes tau(i) in its place)
  // and its spectral stress (the forward transform in place): sxxh, sxx,
  // tau_xx, tau_xxh in the first, and likewise for xy and yy. A smaller
  // working set than twelve blocks, the same values.
  Block scr_xx_, scr_xy_, scr_yy_;
};

template <class Finish>
void Smagorinsky::tendency(const Block& uh, const Block& vh, const Block& ik, const Block& il,
                           const Finish& finish, Block* vt) {
  stresses(uh, vh, ik, il, vt);
  const LastPass<Finish> pass{
      {ik.data(), il.data(), scr_xx_.data(), scr_xy_.data(), scr_yy_.data()}, finish};
  // tau_yyh, and the last pass over each strip of its rows as soon as it is
  // written.
  const int n = t_.grid().nx;  // the spectral rows, along kx
  t_.fft2(scr_yy_, scr_yy_, [&](int r0, int r1) { cvec::run_range(pass, r0 * n, r1 * n); });
}

}  // namespace sgs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
