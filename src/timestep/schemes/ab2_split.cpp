// ab2-split: each explicit term in turn advanced by forward Euler on the
// first step of a run and by Adams–Bashforth 2 after, on the velocity the
// previous term has left,
//   u ← u ± dt·T(u)                         (first step)
//   u ← u ± (dtl·T(u) − dts·T_prev)          (dtl = 1.5·dt, dts = 0.5·dt)
// then the linear part's Crank–Nicolson factor d and the projection P,
//   u⁺ = P·d·(u + Δt·N*),
// all fused into the last term's pass. History: the previous tendency of
// each term, <tag>xp, <tag>yp (axp, ayp; bxp, byp in an LES run), raw: d and
// P are never applied to it. First order in dt where the linear part
// matters (d acts on the explicit increment too), second order without it.
// After a change of dt (the clock's set_dt) the Adams–Bashforth weights are
// those of the variable step, dt·(1 + r/2) and dt·r/2 with r the ratio of
// the new step to the old, so the history stays valid; at a step other than
// the coefficients' (--dt) the factor d of that step is made by the scheme.
// Passive tracers are advanced after the velocity in an unfused pass of
// their own, by the standard CNAB2 step (schemes/tracers.hpp: second order),
// with the physical velocity of the step's start that the flow's advection
// formed.
#include <memory>

#include "timestep/schemes/tracers.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

class Ab2Split final : public Scheme {
 public:
  Ab2Split(equation::Equation& eq, state::State& st)
      : eq_(eq), st_(st), dt0_(st.clock.dt), d_(st.field(0).rows(), st.field(0).cols()) {
    for (const equation::Term& t : eq.terms()) {
      const std::string tag(t.tag);
      hist_.push_back({&st.history(equation::Equation::history(tag, 0)),
                       &st.history(equation::Equation::history(tag, 1))});
    }
    if (eq.tracers() > 0) tr_ = std::make_unique<TracerCnab2>(eq, st);
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    const update::Scheme s = weights(c);
    const auto [wl, ws] = ab2_weights(c);
    ++c.tt;
    eq_.renew_forcing(c.tt);
    const int last = int(eq_.terms().size()) - 1;
    // The per-mode work after the last update, fused into its pass: the
    // factor d of the linear part, then the projection.
    const std::span<block::Block* const> f = st_.blocks();
    const block::Block* v0 = tr_ ? &tr_->hold(equation::Equation::tracer_reads(f)) : nullptr;
    update::Closing closing = eq_.constraint(true);
    if (c.dt != dt0_ && eq_.linear().on) {
      if (c.dt != d_dt_) factor(c.dt);
      closing.d = d_.data();
    }
    for (int k = 0; k <= last; ++k) {
      const update::Closing cl = k == last ? closing : update::Closing{};
      eq_.terms()[std::size_t(k)].adds ? advance<true>(k, c.tt == 1, s, cl)
                                       : advance<false>(k, c.tt == 1, s, cl);
    }
    if (tr_) tr_->step(*v0, c.tt == 1, wl, ws, c.dt);
  }

 private:
  // Term k's update, fused into the last pass of its tendency: for each
  // value the operations of the separate passes in their order (the
  // increment from the tendency and the history read before it is
  // overwritten, the history stored, the closing of the advanced pair), so
  // the bits of those passes.
  template <bool add>
  void advance(int k, bool euler, const update::Scheme& s, const update::Closing& cl) {
    const History& h = hist_[std::size_t(k)];
    // The two flow fields and their histories, advanced together: the
    // closing couples them.
    const std::span<block::Block* const> f = st_.blocks();
    const update::Advanced a{f[0]->data(), f[1]->data(), h.xp->data(), h.yp->data(), s};
    update::dispatch<add>(a, euler, cl, [&](const auto& finish) {
      eq_.tendency(k, *f[0], *f[1], finish);
    });
  }

  // The Adams–Bashforth weights of the next step: today's products of a
  // constant step, else those of the ratio of the steps, rounded once.
  static update::Scheme weights(const timeline::Clock& c) {
    const def::real before = c.last_dt();
    if (before == c.dt || c.tt == 0) return update::scheme(c.dt);
    const double r = double(c.dt) / double(before);
    return {c.dt, def::real(double(c.dt) * 0.5 * r), def::real(double(c.dt) * (1.0 + 0.5 * r))};
  }

  // d = (1 + ½·dt·λ)/(1 − ½·dt·λ) of every mode at step dt, in double
  // precision and rounded once (λ real: the part without a frequency).
  void factor(def::real dt) {
    const equation::Linear& l = eq_.linear();
    for (int i = 0; i < d_.size(); ++i) {
      const double h = 0.5 * double(dt) * l.rate(double((*l.k2)[i])).real();
      d_[i] = def::real((1.0 + h) / (1.0 - h));
    }
    d_dt_ = dt;
  }

  struct History {
    block::Block *xp, *yp;
  };
  equation::Equation& eq_;
  state::State& st_;
  def::real dt0_;            // the step of the coefficients' factor d
  block::RealBlock d_;   // the factor of step d_dt_, when it is not dt0_
  def::real d_dt_ = 0;
  std::vector<History> hist_;
  std::unique_ptr<TracerCnab2> tr_;  // a run with tracers
};

}  // namespace

// AB2 on advection alone is weakly unstable on the imaginary axis; with the
// grid's damping its runs hold to about 0.3 (measured on the forced 512² and
// 1024² runs; the dealiased seeded 128² flow at Re 500 keeps its max|ω| at
// 0.25 and triples it at 0.3). The factor d = (1 + ½Δt·λ)/(1 − ½Δt·λ) turns
// negative past Δt·|λ| = 2 and then flips the explicit increment of each
// such mode at every step, an AB2 of weights 3/2 + 1/2 that grows where the
// mode carries energy: the laminar k_f = 1 flow at Re = 1 under steps of
// Δt·|λ|max ≈ 40 from the advection alone ends on a wrong flow, Z = 31.7
// where the laminar one has 1/4. So its stiffness limit is the monotone
// factor, Δt·|λ|max ≤ 2 (with it: E and Z within 1e-3 of 1/4). d is real
// and fused into the kernels: no frequency.
extern constinit const Facts ab2_split_facts = {
    .name = "ab2-split",
    .summary = "Adams-Bashforth 2 on each term in turn, then the Crank-Nicolson factor; first "
               "order where viscosity matters",
    .offered = true,
    .history = 1,
    .cfl = [](double) { return 0.3; },
    .stiff = 2,
    .parts = real_rate,
    .stage_blocks = 0,
};

std::unique_ptr<Scheme> make_ab2_split(equation::Equation& eq, state::State& st) {
  return std::make_unique<Ab2Split>(eq, st);
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
