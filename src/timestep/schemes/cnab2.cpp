// cnab2: Crank–Nicolson on the linear part, Adams–Bashforth 2 on the sum of
// the explicit terms, all evaluated at the start of the step (no splitting):
//   u⁺ = P·[(1 + ½Δt·λ)·u + Δt·(3/2·N − 1/2·N_prev)] / (1 − ½Δt·λ)
// per mode, with λ the linear part's complex rate and N = Σ ±T_k; the first
// step of a run is Euler–Crank–Nicolson, N in place of the bracket. After
// a change of dt the Adams–Bashforth weights are the variable step's,
// (1 + r/2) and r/2 with r the ratio of the new step to the old one, and the
// Crank–Nicolson factors are made anew.
// Second order in dt. History: each term's previous tendency under the
// names ab2-split uses (axp, ayp; bxp, byp), so that its checkpoints have
// the same fields.
// Passive tracers: the same step on their diffusion and advection
// (schemes/tracers.hpp), their tendencies taken after the flow's.
#include <deque>
#include <memory>

#include "timestep/schemes/total.hpp"
#include "timestep/schemes/tracers.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

using block::Block;
using def::cplx;

class Cnab2 final : public Scheme {
 public:
  Cnab2(equation::Equation& eq, state::State& st)
      : eq_(eq),
        st_(st),
        a_(st.field(0).rows(), st.field(0).cols()),
        e_(st.field(0).rows(), st.field(0).cols()),
        dt_{st.clock.dt} {
    for (const equation::Term& t : eq.terms()) {
      const std::string tag(t.tag);
      terms_.emplace_back(st, tag);
    }
    if (eq.tracers() > 0) tr_ = std::make_unique<TracerCnab2>(eq, st);
    factors();
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    if (dt_.follow(c.dt)) factors();
    const auto [wl, ws] = ab2_weights(c);
    ++c.tt;
    eq_.renew_forcing(c.tt);
    const std::span<Block* const> f = flow(st_);
    for (std::size_t k = 0; k < terms_.size(); ++k) eq_.tendency(int(k), f, terms_[k].n.list());
    const bool first = c.tt == 1;
    const def::real dt = c.dt;
    // The tracers first, while the flow is the step's start's.
    if (tr_) tr_->step(equation::Equation::tracer_reads(f), first, wl, ws, dt);
    for (int j = 0; j < int(f.size()); ++j) {
      Block& y = *f[std::size_t(j)];
      for (int i = 0; i < y.size(); ++i) {
        cplx nu{};
        for (std::size_t k = 0; k < terms_.size(); ++k) {
          Term& t = terms_[k];
          const Block &n = t.n[j];
          Block& p = *t.prev[std::size_t(j)];
          const cplx b = first ? n[i] : def::rscale(wl, n[i]) - def::rscale(ws, p[i]);
          nu = eq_.terms()[k].adds ? nu + b : nu - b;
          p[i] = n[i];
        }
        y[i] = def::cmul(e_[i], def::cmul(a_[i], y[i]) + def::rscale(dt, nu));
      }
    }
    eq_.constrain(f);
  }

 private:
  // a = 1 + ½Δt·λ, e = 1/(1 − ½Δt·λ) of every mode, in double precision and
  // rounded once.
  void factors() {
    const equation::Linear& l = eq_.linear();
    for (int i = 0; i < a_.size(); ++i) {
      const std::complex<double> h = 0.5 * double(dt_.dt) * l.rate_at(i);
      const std::complex<double> a = 1.0 + h, e = 1.0 / (1.0 - h);
      a_[i] = {def::real(a.real()), def::real(a.imag())};
      e_[i] = {def::real(e.real()), def::real(e.imag())};
    }
  }

  // A term's tendency of this step and its history, per flow field: the
  // history of field j under the name <tag> + the field's letter + "p"
  // (axp, ayp; bxp, byp), those of ab2-split.
  struct Term {
    Term(state::State& st, const std::string& tag) : n(st) {
      for (int j = 0; j < n.size(); ++j) prev.push_back(&st.history(equation::Equation::history(tag, j)));
    }
    Fields n;
    std::vector<Block*> prev;
  };
  equation::Equation& eq_;
  state::State& st_;
  std::deque<Term> terms_;
  Block a_, e_;
  FactorStep dt_;
  std::unique_ptr<TracerCnab2> tr_;  // a run with tracers
};

}  // namespace

// The explicit part is ab2-split's, limited to 0.3 alike; Crank–Nicolson
// is stable for every rate of the left half-plane, the imaginary axis
// included. Its factors a, e and each term's tendency of the step (two
// terms in LES).
extern constinit const Facts cnab2_facts = {
    .name = "cnab2",
    .summary = "Crank-Nicolson and Adams-Bashforth 2, second order",
    .offered = true,
    .history = 1,
    .cfl = [](double) { return 0.3; },
    .stiff = 0,
    .parts = real_rate | complex_rate,
    .stage_blocks = 2 + 4,
};

std::unique_ptr<Scheme> make_cnab2(equation::Equation& eq, state::State& st) {
  return std::make_unique<Cnab2>(eq, st);
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
