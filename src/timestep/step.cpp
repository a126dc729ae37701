#include "timestep/step.hpp"

namespace step {

void step(const settings::Settings& s, state::State& st, Operators& ops,
          const coeffs::Coefficients& c, Forcing& f) {
  ++st.clock.tt;
  f.renew(st.clock.tt);
  // The explicit scheme of the nonlinear and sub-grid terms; a step of
  // another scheme replaces this and the history it keeps in the state.
  const update::Scheme scheme = update::scheme(s.dt);
  // The per-mode work after each update, fused into that update's last pass:
  // the implicit factor d (where drag and hyperviscosity join the molecular
  // viscosity, as further rates of the Crank–Nicolson factor), then the
  // projection onto divergence-free fields.
  const update::Closing project{nullptr, c.p1.data(), c.p2.data(), c.p3.data()};
  const update::Closing damp_project{c.d.data(), c.p1.data(), c.p2.data(), c.p3.data()};
  // The body force f enters the advection tendency. A dealiased run
  // differentiates the products with the truncated factors nl_ik, nl_il, so
  // the tendency is zero beyond the two-thirds band in the same fused pass;
  // an LES run does the same with its sub-grid stress, so the velocity
  // stays inside the band.
  switch (s.run_type) {
    case settings::RunType::dns:
      ops.advection.advection(st.u, st.v, st.axc, st.ayc, st.axp, st.ayp, f.fx, f.fy, c.nl_ik(),
                              c.nl_il(), st.clock.tt, scheme, damp_project);
      break;
    case settings::RunType::les:
      ops.advection.advection(st.u, st.v, st.axc, st.ayc, st.axp, st.ayp, f.fx, f.fy, c.nl_ik(),
                              c.nl_il(), st.clock.tt, scheme);
      ops.smagorinsky.eddy_viscosity(st.u, st.v, st.vt, st.bxc, st.byc, st.bxp, st.byp, c.nl_ik(),
                                     c.nl_il(), st.clock.tt, scheme, project);
      break;
    case settings::RunType::none:
      ops.advection.advection(st.u, st.v, st.axc, st.ayc, st.axp, st.ayp, f.fx, f.fy, c.nl_ik(),
                              c.nl_il(), st.clock.tt, scheme, project);
      break;
  }
}

}  // namespace step
