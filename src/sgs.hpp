// Dissipation of a step: the Crank–Nicolson viscous factor of a DNS run, or
// the Smagorinsky sub-grid stress of an LES run.
#pragma once

#include "def.hpp"

namespace sgs {

// uh ← d·uh, vh ← d·vh per mode, the real factor scaling both parts.
// Spectral layout, in place, not collective.
void diffusion(def::Block& uh, def::Block& vh, const def::RealBlock& d);

// Smagorinsky update: strain rates S from uh, vh; vt = cs2·sqrt(2·S:S) in
// the transposed physical layout, complex, with the principal square root;
// stress tau = −(2·vt·S); tendency bxc = ik·tau_xxh + il·tau_xyh,
// byc = ik·tau_xyh + il·tau_yyh; then uh −= dt·bxc on step tt = 1 (bxp not
// read), uh −= (dtl·bxc − dts·bxp) otherwise, likewise vh; finally bxp = bxc,
// byp = byc. All products are full complex products; imaginary parts are
// kept throughout. uh, vh, bxp, byp are advanced, vt, bxc, byc written, ik,
// il read; no two arguments may be the same block. Collective: three inverse
// then three forward 2-D transforms.
void eddy_viscosity(def::Block& uh, def::Block& vh, def::Block& vt, def::Block& bxc,
                    def::Block& byc, def::Block& bxp, def::Block& byp, const def::Block& ik,
                    const def::Block& il);

// The sub-grid update and the projection of an LES step in one call, bit for
// bit the sequence
//   eddy_viscosity(uh, vh, vt, bxc, byc, bxp, byp, ik, il);
//   press::pressure_proj(uh, vh, p1, p2, p3);
// The projection acts value by value on the updated velocity, so it is
// applied in the last pass, while each value is at hand: the same operations
// on the same values, one pass over uh and vh fewer. bxc, byc, bxp, byp hold
// the raw tendencies, as after eddy_viscosity. p1, p2, p3 real, spectral; no
// two arguments may be the same block. Collective: three inverse then three
// forward 2-D transforms.
void eddy_viscosity_proj(def::Block& uh, def::Block& vh, def::Block& vt, def::Block& bxc,
                         def::Block& byc, def::Block& bxp, def::Block& byp, const def::Block& ik,
                         const def::Block& il, const def::RealBlock& p1,
                         const def::RealBlock& p2, const def::RealBlock& p3);

}  // namespace sgs
