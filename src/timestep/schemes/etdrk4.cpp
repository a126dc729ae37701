// etdrk4: exponential time differencing with the fourth-order Runge–Kutta
// stages of Cox & Matthews (2002), the linear part integrated exactly per
// mode. With z = Δt·λ, E = e^z, E₂ = e^{z/2}:
//   a  = E₂·u + Q·N(u)                 Q  = Δt·(e^{z/2} − 1)/z
//   b  = E₂·u + Q·N(a)
//   c  = E₂·a + Q·(2·N(b) − N(u))
//   u⁺ = E·u + f₁·N(u) + 2·f₂·(N(a) + N(b)) + f₃·N(c)
//   f₁ = Δt·(−4 − z + e^z·(4 − 3z + z²))/z³ = Δt·(φ₁ − 3φ₂ + 4φ₃)
//   f₂ = Δt·(2 + z + e^z·(z − 2))/z³       = Δt·(φ₂ − 2φ₃)
//   f₃ = Δt·(−4 − 3z − z² + e^z·(4 − z))/z³ = Δt·(4φ₃ − φ₂)
// each stage projected (P). The φ-functions φ_k(z) = Σ_j z^j/(j + k)! are
// summed as their series where |z| < 1 (where the closed forms cancel) and
// from e^z by φ_{k+1} = (φ_k − 1/k!)/z elsewhere, in double precision per
// mode, so that a stiff mode (z → −∞) is damped exactly and never limits
// the step. The same holds for complex z (the beta term's frequency): the
// series has no cancellation inside the unit disc, and outside it each step
// of the recurrence divides the error of φ_k by |z| ≥ 1: φ₁…φ₃ agree with
// their contour integrals (Kassam & Trefethen 2005) to 1e-13 relative for
// −10 ≤ Re z ≤ 0, |Im z| ≤ 40, far below single precision's rounding.
// Without a linear part (z = 0) this is the classical RK4.
// Fourth order; no history across steps: the checkpoint holds the velocity
// alone. A change of dt recomputes the six coefficient blocks (one complex
// exponential and a few divisions per mode, or a short series). Four
// evaluations of N per step; the force is held over the step. Passive
// tracers take the same stages with the real coefficients of their own
// diffusion, each tendency right after the flow's at the same stage.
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
using zd = std::complex<double>;

Block make(const state::State& st) { return Block(st.field(0).rows(), st.field(0).cols()); }

// φ₁, φ₂, φ₃ at z.
struct Phi {
  zd p1, p2, p3;
};
Phi phi(zd z) {
  if (std::abs(z) < 1.0) {
    // Σ_j z^j/(j + k)!: 22 terms leave less than 1e-20 at |z| < 1. By
    // Horner from the smallest term, p_k = (k − 1)!·φ_k.
    zd p1 = 0, p2 = 0, p3 = 0;
    for (int j = 21; j >= 0; --j) {
      p1 = 1.0 / double(j + 1) * (1.0 + z * p1);
      p2 = 1.0 / double(j + 2) * (1.0 + z * p2);
      p3 = 1.0 / double(j + 3) * (1.0 + z * p3);
    }
    return {p1, p2, 0.5 * p3};
  }
  const zd p1 = (std::exp(z) - 1.0) / z;
  const zd p2 = (p1 - 1.0) / z;
  const zd p3 = (p2 - 0.5) / z;
  return {p1, p2, p3};
}

cplx single(zd x) { return {def::real(x.real()), def::real(x.imag())}; }

class Etdrk4 final : public Scheme {
 public:
  Etdrk4(equation::Equation& eq, state::State& st)
      : eq_(eq),
        st_(st),
        total_(eq, st),
        e_(make(st)), e2_(make(st)), q_(make(st)), f1_(make(st)), f2_(make(st)), f3_(make(st)),
        n0_(st), n1_(st), n2_(st), s_(st),
        dt_{st.clock.dt} {
    if (eq.tracers() > 0) tr_ = std::make_unique<Tracers>(st, eq.tracers());
    factors();
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    if (dt_.follow(c.dt)) factors();
    ++c.tt;
    eq_.renew_forcing(c.tt);
    using def::cmul;
    const std::span<Block* const> f = flow(st_);
    const int fields = s_.size();
    const int m = f[0]->size();
    // a: the half step from N(u).
    total_(f, n0_.list());
    if (tr_) tr_->first(*this, f);
    for (int j = 0; j < fields; ++j) {
      const Block &y = *f[std::size_t(j)], &n0 = n0_[j];
      Block& x = s_[j];
      for (int i = 0; i < m; ++i) x[i] = cmul(e2_[i], y[i]) + cmul(q_[i], n0[i]);
    }
    eq_.constrain(s_.list());
    // b: the half step again from N(a); a itself is formed anew below, with
    // the same bits.
    total_(s_.list(), n1_.list());
    if (tr_) tr_->second(*this, s_.list());
    for (int j = 0; j < fields; ++j) {
      const Block &y = *f[std::size_t(j)], &n1 = n1_[j];
      Block& x = s_[j];
      for (int i = 0; i < m; ++i) x[i] = cmul(e2_[i], y[i]) + cmul(q_[i], n1[i]);
    }
    eq_.constrain(s_.list());
    total_(s_.list(), n2_.list());
    if (tr_) tr_->third(*this, s_.list());
    // c = E₂·a + Q·(2·N(b) − N(u)), a = P·(E₂·u + Q·N(u)) per mode, formed
    // anew in s and constrained there; then N(a) + N(b) kept in n1.
    for (int j = 0; j < fields; ++j) {
      const Block &y = *f[std::size_t(j)], &n0 = n0_[j];
      Block& x = s_[j];
      for (int i = 0; i < m; ++i) x[i] = cmul(e2_[i], y[i]) + cmul(q_[i], n0[i]);
    }
    eq_.constrain(s_.list());
    for (int j = 0; j < fields; ++j) {
      const Block &n0 = n0_[j], &n2 = n2_[j];
      Block &x = s_[j], &n1 = n1_[j];
      for (int i = 0; i < m; ++i) {
        x[i] = cmul(e2_[i], x[i]) + cmul(q_[i], def::rscale(2.0f, n2[i]) - n0[i]);
        n1[i] = n1[i] + n2[i];
      }
    }
    eq_.constrain(s_.list());
    total_(s_.list(), n2_.list());
    if (tr_) tr_->last(*this, s_.list());
    for (int j = 0; j < fields; ++j) {
      Block& y = *f[std::size_t(j)];
      const Block &n0 = n0_[j], &n1 = n1_[j], &n2 = n2_[j];
      for (int i = 0; i < m; ++i)
        y[i] = cmul(e_[i], y[i]) + cmul(f1_[i], n0[i]) +
               (cmul(f2_[i], def::rscale(2.0f, n1[i])) + cmul(f3_[i], n2[i]));
    }
    eq_.constrain(f);
  }

 private:
  // E, E₂, Q, f₁, f₂, f₃ of every mode at dt_, in double and rounded once.
  void factors() {
    const equation::Linear& l = eq_.linear();
    const double h = dt_.dt;
    for (int i = 0; i < e_.size(); ++i) {
      const zd z = h * l.rate_at(i);
      const Phi f = phi(z), g = phi(0.5 * z);
      e_[i] = single(std::exp(z));
      e2_[i] = single(std::exp(0.5 * z));
      q_[i] = single(0.5 * h * g.p1);
      f1_[i] = single(h * (f.p1 - 3.0 * f.p2 + 4.0 * f.p3));
      f2_[i] = single(h * (f.p2 - 2.0 * f.p3));
      f3_[i] = single(h * (4.0 * f.p3 - f.p2));
    }
    if (tr_) tr_->factors(eq_.tracer_linear(), h);
  }

  // The tracers' stages, as the velocity's: per tracer N(θ), N(a) then
  // N(a) + N(b), N(b) then N(c), and the stage's tracer; the real
  // coefficients of their diffusion.
  struct Tracers {
    Tracers(const state::State& st, int count) {
      const int rows = st.field(0).rows(), cols = st.field(0).cols();
      for (int k = 0; k < 6; ++k) c.emplace_back(rows, cols);
      for (int j = 0; j < 4 * count; ++j) b.emplace_back(rows, cols);
    }
    Block& n0(int j) { return b[std::size_t(4 * j)]; }
    Block& n1(int j) { return b[std::size_t(4 * j + 1)]; }
    Block& n2(int j) { return b[std::size_t(4 * j + 2)]; }
    Block& s(int j) { return b[std::size_t(4 * j + 3)]; }
    // N(θ) at the step's flow fields f, then a = E₂·θ + Q·N(θ).
    void first(Etdrk4& r, std::span<const Block* const> f) {
      for (int j = 0; j < r.eq_.tracers(); ++j) {
        const Block& th = r.tracer(j);
        r.eq_.tracer_tendency(th, f, n0(j));
        Block &x = s(j), &n = n0(j);
        for (int i = 0; i < x.size(); ++i)
          x[i] = def::rscale(e2()[i], th[i]) + def::rscale(q()[i], n[i]);
      }
    }
    // N(a) at stage a, then b = E₂·θ + Q·N(a).
    void second(Etdrk4& r, std::span<const Block* const> f) {
      for (int j = 0; j < r.eq_.tracers(); ++j) {
        const Block& th = r.tracer(j);
        r.eq_.tracer_tendency(s(j), f, n1(j));
        Block &x = s(j), &n = n1(j);
        for (int i = 0; i < x.size(); ++i)
          x[i] = def::rscale(e2()[i], th[i]) + def::rscale(q()[i], n[i]);
      }
    }
    // N(b) at stage b, then c = E₂·a + Q·(2·N(b) − N(θ)), a formed anew;
    // N(a) + N(b) kept in n1.
    void third(Etdrk4& r, std::span<const Block* const> f) {
      for (int j = 0; j < r.eq_.tracers(); ++j) {
        const Block& th = r.tracer(j);
        r.eq_.tracer_tendency(s(j), f, n2(j));
        Block &x = s(j), &a0 = n0(j), &a1 = n1(j), &a2 = n2(j);
        for (int i = 0; i < x.size(); ++i) {
          const cplx a = def::rscale(e2()[i], th[i]) + def::rscale(q()[i], a0[i]);
          x[i] = def::rscale(e2()[i], a) + def::rscale(q()[i], def::rscale(def::real(2), a2[i]) - a0[i]);
          a1[i] = a1[i] + a2[i];
        }
      }
    }
    // N(c) at stage c, then θ⁺ = E·θ + f₁·N(θ) + 2·f₂·(N(a) + N(b)) + f₃·N(c).
    void last(Etdrk4& r, std::span<const Block* const> f) {
      for (int j = 0; j < r.eq_.tracers(); ++j) {
        Block& th = r.tracer(j);
        r.eq_.tracer_tendency(s(j), f, n2(j));
        const Block &a0 = n0(j), &a1 = n1(j), &a2 = n2(j);
        for (int i = 0; i < th.size(); ++i)
          th[i] = def::rscale(e()[i], th[i]) + def::rscale(f1()[i], a0[i]) +
                  (def::rscale(f2()[i], def::rscale(def::real(2), a1[i])) + def::rscale(f3()[i], a2[i]));
      }
    }
    // E, E₂, Q, f₁, f₂, f₃ of the rate λ = −κ|k|² at dt, real.
    void factors(const equation::Linear& l, double h) {
      for (int i = 0; i < e().size(); ++i) {
        const zd z = h * l.rate(double((*l.k2)[i]));
        const Phi f = phi(z), g = phi(0.5 * z);
        e()[i] = def::real(std::exp(z).real());
        e2()[i] = def::real(std::exp(0.5 * z).real());
        q()[i] = def::real((0.5 * h * g.p1).real());
        f1()[i] = def::real((h * (f.p1 - 3.0 * f.p2 + 4.0 * f.p3)).real());
        f2()[i] = def::real((h * (f.p2 - 2.0 * f.p3)).real());
        f3()[i] = def::real((h * (4.0 * f.p3 - f.p2)).real());
      }
    }
    block::RealBlock& e() { return c[0]; }
    block::RealBlock& e2() { return c[1]; }
    block::RealBlock& q() { return c[2]; }
    block::RealBlock& f1() { return c[3]; }
    block::RealBlock& f2() { return c[4]; }
    block::RealBlock& f3() { return c[5]; }
    std::deque<block::RealBlock> c;
    std::deque<Block> b;
  };

  Block& tracer(int j) { return equation::Equation::tracer(st_.blocks(), j); }

  equation::Equation& eq_;
  state::State& st_;
  Total total_;
  Block e_, e2_, q_, f1_, f2_, f3_;  // the per-mode coefficients of dt_
  Fields n0_, n1_, n2_;  // N(u); N(a), then N(a) + N(b); N(b), then N(c)
  Fields s_;             // the stage's fields
  FactorStep dt_;
  std::unique_ptr<Tracers> tr_;  // a run with tracers
};

}  // namespace

// Fourth-order Runge–Kutta reaches R = 2√2 on the imaginary axis, the limit
// R/phase as rk3's. Measured on dealiased flows: it holds at 1.0 on the
// seeded 128² flow at Re 500 and 1.26 on the 256² one at Re 1000, and blows
// up at 1.2 on the first and 1.58 on the second, so its limit is taken at
// 0.85·R/phase = 1.15. Its six coefficients, eight stage blocks and the
// scratch of a second term.
extern constinit const Facts etdrk4_facts = {
    .name = "etdrk4",
    .summary = "exponential Runge-Kutta 4, the linear part exact, fourth order",
    .offered = true,
    .history = 0,
    .cfl = [](double phase) { return 0.85 * 2.0 * std::sqrt(2.0) / phase; },
    .stiff = 0,
    .parts = real_rate | complex_rate,
    .stage_blocks = 6 + 8 + 2,
};

std::unique_ptr<Scheme> make_etdrk4(equation::Equation& eq, state::State& st) {
  return std::make_unique<Etdrk4>(eq, st);
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
