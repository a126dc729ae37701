// Dissipation of a step: the Crank–Nicolson viscous factor of a DNS run, or
// the Smagorinsky sub-grid stress of an LES run.
#pragma once

#include "def.hpp"

namespace sgs {

// uh ← d·uh, vh ← d·vh per mode. Spectral layout, in place, not collective.
void diffusion(def::Block& uh, def::Block& vh, const def::RealBlock& d);

// Smagorinsky update: strain rates S from uh, vh; vt = cs2·sqrt(2·S:S) in
// the transposed physical layout; stress tau = −2·vt·S; tendency
// bxc = ik·tau_xxh + il·tau_xyh, byc = ik·tau_xyh + il·tau_yyh; then
// uh −= dt·bxc on step tt = 1, uh −= dtl·bxc − dts·bxp otherwise, likewise vh;
// finally bxp = bxc, byp = byc. Collective: six 2-D transforms.
void eddy_viscosity(def::Block& uh, def::Block& vh, def::Block& vt, def::Block& bxc,
                    def::Block& byc, def::Block& bxp, def::Block& byp, const def::Block& ik,
                    const def::Block& il);

}  // namespace sgs
