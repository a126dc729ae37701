// rk3: the low-storage three-stage Runge–Kutta of Spalart, Moser & Rogers
// (1991), Crank–Nicolson on the linear part within each stage:
//   (1 − β_k·Δt·λ)·u_k = (1 + α_k·Δt·λ)·u_{k−1}
//                        + Δt·(γ_k·N(u_{k−1}) + ζ_k·N(u_{k−2})),
// then u_k ← P·u_k, k = 1, 2, 3, with
//   γ = 8/15, 5/12, 3/4     ζ = 0, −17/60, −5/12
//   α = 29/96, −3/40, 1/6   β = 37/160, 5/24, 1/6     (α_k + β_k = γ_k + ζ_k).
// The explicit part alone is third order; the trapezoidal linear part makes
// the whole second order where the linear part matters (it is exact to
// third order without it). Self-starting: no history across steps, so a
// checkpoint holds the velocity alone and dt may change at any step. The
// force is held over the step (renewed once, before the first stage).
// Three evaluations of N per step. Passive tracers take the same stages,
// each tendency right after the flow's, with the factors of their own
// diffusion.
#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <memory>

#include "timestep/schemes/total.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

using block::Block;
using def::cplx;

constexpr std::array<double, 3> gamma_k = {8.0 / 15, 5.0 / 12, 3.0 / 4};
constexpr std::array<double, 3> zeta_k = {0.0, -17.0 / 60, -5.0 / 12};
constexpr std::array<double, 3> alpha_k = {29.0 / 96, -3.0 / 40, 1.0 / 6};
constexpr std::array<double, 3> beta_k = {37.0 / 160, 5.0 / 24, 1.0 / 6};

Block make(const state::State& st) { return Block(st.field(0).rows(), st.field(0).cols()); }

class Rk3 final : public Scheme {
 public:
  Rk3(equation::Equation& eq, state::State& st)
      : eq_(eq),
        st_(st),
        total_(eq, st),
        n_{Fields(st), Fields(st)},
        a_{make(st), make(st), make(st)},
        e_{make(st), make(st), make(st)},
        dt_{st.clock.dt} {
    if (eq.tracers() > 0) tr_ = std::make_unique<Tracers>(st, eq.tracers());
    factors();
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    if (dt_.follow(c.dt)) factors();
    ++c.tt;
    eq_.renew_forcing(c.tt);
    const def::real dt = c.dt;
    const std::span<Block* const> f = flow(st_);
    int now = 0;  // n_[now]: this stage's tendency; the other the previous stage's
    for (int k = 0; k < 3; ++k) {
      total_(f, n_[now].list());
      if (tr_)
        for (int j = 0; j < eq_.tracers(); ++j)
          eq_.tracer_tendency(tracer(j), f, tr_->n(j, now));
      const def::real g = def::real(gamma_k[k] * dt), z = def::real(zeta_k[k] * dt);
      const Block &a = a_[k], &e = e_[k];
      for (int j = 0; j < n_[now].size(); ++j) {
        Block& y = *f[std::size_t(j)];
        const Block &n = n_[now][j], &p = n_[1 - now][j];
        if (k == 0) {
          for (int i = 0; i < y.size(); ++i)
            y[i] = def::cmul(e[i], def::cmul(a[i], y[i]) + def::rscale(g, n[i]));
        } else {
          for (int i = 0; i < y.size(); ++i) {
            const cplx iu = def::rscale(g, n[i]) + def::rscale(z, p[i]);
            y[i] = def::cmul(e[i], def::cmul(a[i], y[i]) + iu);
          }
        }
      }
      eq_.constrain(f);
      if (tr_) tr_->advance(*this, k, g, z, now);
      now = 1 - now;
    }
  }

 private:
  Block& tracer(int j) { return equation::Equation::tracer(st_.blocks(), j); }

  // a_k = 1 + α_k·Δt·λ, e_k = 1/(1 − β_k·Δt·λ) of every mode, in double
  // precision and rounded once: 1 and 1 without a linear part.
  void factors() {
    const equation::Linear& l = eq_.linear();
    for (int i = 0; i < a_[0].size(); ++i) {
      const std::complex<double> h = double(dt_.dt) * l.rate_at(i);
      for (int k = 0; k < 3; ++k) {
        const std::complex<double> a = 1.0 + alpha_k[k] * h, e = 1.0 / (1.0 - beta_k[k] * h);
        a_[k][i] = {def::real(a.real()), def::real(a.imag())};
        e_[k][i] = {def::real(e.real()), def::real(e.imag())};
      }
    }
    if (tr_) tr_->factors(eq_.tracer_linear(), double(dt_.dt));
  }

  // The tracers' stage tendencies (this stage's and the previous one's, of
  // each) and the stages' real factors of their diffusion.
  struct Tracers {
    Tracers(const state::State& st, int count)
        : a{block::RealBlock(rows(st), cols(st)), block::RealBlock(rows(st), cols(st)),
            block::RealBlock(rows(st), cols(st))},
          e{block::RealBlock(rows(st), cols(st)), block::RealBlock(rows(st), cols(st)),
            block::RealBlock(rows(st), cols(st))} {
      for (int j = 0; j < 2 * count; ++j) tn.emplace_back(rows(st), cols(st));
    }
    static int rows(const state::State& st) { return st.field(0).rows(); }
    static int cols(const state::State& st) { return st.field(0).cols(); }
    Block& n(int j, int now) { return tn[std::size_t(2 * j + now)]; }
    // Stage k of every tracer: θ ← e_k·(a_k·θ + g·n + z·n_prev).
    void advance(Rk3& r, int k, def::real g, def::real z, int now) {
      for (int j = 0; j < r.eq_.tracers(); ++j) {
        Block& th = r.tracer(j);
        const Block &nc = n(j, now), &np = n(j, 1 - now);
        const block::RealBlock &ak = a[k], &ek = e[k];
        for (int i = 0; i < th.size(); ++i) {
          const cplx inc = k == 0 ? def::rscale(g, nc[i])
                                  : def::rscale(g, nc[i]) + def::rscale(z, np[i]);
          th[i] = def::rscale(ek[i], def::rscale(ak[i], th[i]) + inc);
        }
      }
    }
    void factors(const equation::Linear& l, double dt) {
      for (int i = 0; i < a[0].size(); ++i) {
        const double h = dt * l.rate(double((*l.k2)[i])).real();
        for (int k = 0; k < 3; ++k) {
          a[k][i] = def::real(1.0 + alpha_k[std::size_t(k)] * h);
          e[k][i] = def::real(1.0 / (1.0 - beta_k[std::size_t(k)] * h));
        }
      }
    }
    std::deque<Block> tn;
    block::RealBlock a[3], e[3];
  };

  equation::Equation& eq_;
  state::State& st_;
  Total total_;
  Fields n_[2];       // the tendency of this stage and of the previous one
  Block a_[3], e_[3];    // the stages' explicit and implicit linear factors
  FactorStep dt_;
  std::unique_ptr<Tracers> tr_;  // a run with tracers
};

}  // namespace

// Third-order Runge–Kutta reaches R = √3 on the imaginary axis; where the
// largest velocity meets the largest phase k·Δx along one axis the limit is
// R/phase. Measured on dealiased flows: it holds at C = 0.8 on the seeded
// 128² flow at Re 500 and 0.79 on the 256² one at Re 1000, and blows up at
// 1.0 on both (R/phase = 0.83). Its six factors, four stage tendencies and
// the scratch of a second term.
extern constinit const Facts rk3_facts = {
    .name = "rk3",
    .summary = "low-storage Runge-Kutta 3 with Crank-Nicolson, second order",
    .offered = true,
    .history = 0,
    .cfl = [](double phase) { return std::sqrt(3.0) / phase; },
    .stiff = 0,
    .parts = real_rate | complex_rate,
    .stage_blocks = 6 + 4 + 2,
};

std::unique_ptr<Scheme> make_rk3(equation::Equation& eq, state::State& st) {
  return std::make_unique<Rk3>(eq, st);
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
