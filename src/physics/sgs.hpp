// Dissipation of a step: the Crank–Nicolson viscous factor of a DNS run, or
// the Smagorinsky sub-grid stress of an LES run.
#pragma once

#include "transforms/fft.hpp"
#include "timestep/update.hpp"

namespace sgs {

using block::Block;
using block::RealBlock;

// uh ← d·uh, vh ← d·vh per mode, the real factor scaling both parts.
// Spectral layout, in place, not collective.
void diffusion(Block& uh, Block& vh, const RealBlock& d);

// The Smagorinsky coefficient (cs·dx)², the inner product rounded first;
// squaring cs and dx separately lands one ulp higher.
inline float cs2(float dx) { return (def::cs * dx) * (def::cs * dx); }

// The sub-grid update with its three work blocks; transforms through the
// run's Transforms. Not re-entrant.
class Smagorinsky {
 public:
  Smagorinsky(fft::Transforms& t, float cs2);

  // Strain rates S from uh, vh; vt = cs2·sqrt(2·S:S) in the transposed
  // physical layout, complex, with the principal square root; stress
  // tau = −(2·vt·S); tendency bxc = ik·tau_xxh + il·tau_xyh,
  // byc = ik·tau_xyh + il·tau_yyh; then uh −= dt·bxc on step tt = 1 (bxp not
  // read), uh −= (dtl·bxc − dts·bxp) otherwise, likewise vh; finally
  // bxp = bxc, byp = byc. All products are full complex products; imaginary
  // parts are kept throughout. uh, vh, bxp, byp are advanced, vt, bxc, byc
  // written, ik, il read; no two arguments may be the same block.
  // Collective: three inverse then three forward 2-D transforms.
  void eddy_viscosity(Block& uh, Block& vh, Block& vt, Block& bxc, Block& byc, Block& bxp,
                      Block& byp, const Block& ik, const Block& il, int tt,
                      const update::Scheme& s) {
    eddy_viscosity(uh, vh, vt, bxc, byc, bxp, byp, ik, il, tt, s, {});
  }

  // The same update, then the closing operations applied to each updated
  // value while it is at hand, bit for bit the separate passes. bxc, byc,
  // bxp, byp hold the raw tendencies, as after eddy_viscosity.
  void eddy_viscosity(Block& uh, Block& vh, Block& vt, Block& bxc, Block& byc, Block& bxp,
                      Block& byp, const Block& ik, const Block& il, int tt,
                      const update::Scheme& s, const update::Closing& c);

  float cs2() const { return cs2_; }

 private:
  fft::Transforms& t_;
  float cs2_;
  // Each of the three holds one component in turn: its spectral strain rate,
  // its physical strain rate (the inverse transform in place), its physical
  // stress (the stress pass reads S(i) before it writes tau(i) in its place)
  // and its spectral stress (the forward transform in place): sxxh, sxx,
  // tau_xx, tau_xxh in the first, and likewise for xy and yy. A smaller
  // working set than twelve blocks, the same values.
  Block scr_xx_, scr_xy_, scr_yy_;
};

}  // namespace sgs
