/*
 * Turns a run's settings into a list of explicit terms and per-mode linear rates, which the
 * tendency and constraint calls then look up.
 */
#include "physics/equation.hpp"

#include "physics/press.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace equation {

Equation::Equation(const settings::Settings& s, step::Operators& ops,
                   const coeffs::Coefficients& c, step::Forcing& f)
    : ops_(ops), c_(c), f_(f) {
  // Advection is always term 0, the index k that tendency() takes; an LES run's stress is term 1.
  terms_.push_back({Term::Kind::advection, "advection", "a", advec::Advection::adds});
  if (s.run_type == settings::RunType::les)
    terms_.push_back({Term::Kind::smagorinsky, "smagorinsky", "b", sgs::Smagorinsky::adds});
  if (s.run_type == settings::RunType::dns) {
    linear_.on = true;
    linear_.nu = 1.0 / double(s.re);
    linear_.mu = s.drag;
    linear_.nu_p = s.hyper_nu;
    linear_.p = s.hyper_order;
    linear_.d = &c.d;
  }
  // Set for every run type, since rate() returns the beta turning even with decay off.
  linear_.beta = s.beta;
  linear_.k2 = &c.k2;
  linear_.ik = &c.ik;
  tracers_ = s.tracers;
  // Tracers diffuse even where the velocity has no viscosity: κ = 0.01 at s = 25 gives λ = −0.25.
  tracer_linear_.on = s.tracers > 0;
  tracer_linear_.nu = s.kappa();
  tracer_linear_.k2 = &c.k2;
}

void Equation::tendency(int k, const Block& uh, const Block& vh, Block& nx, Block& ny) {
  tendency(k, uh, vh, update::Store{nx.data(), ny.data()});
}

void Equation::constrain(std::span<Block* const> f) const {
  press::pressure_proj(*f[0], *f[1], c_.p1, c_.p2, c_.p3);
}

update::Closing Equation::constraint(bool with_linear) const {
  // The on test comes first because d stays null without the decay part.
  return {with_linear && linear_.on ? linear_.d->data() : nullptr, c_.p1.data(), c_.p2.data(),
          c_.p3.data()};
}

}  // namespace equation

}  // namespace VORTANE_PRECISION
}  // namespace vortane
