// ab2-plain: the ab2-split scheme written plainly over the equation's terms,
// one whole-block pass per operation and nothing fused: each term's
// tendency alone into a block of its own, the Euler or Adams–Bashforth
// update, the history copy, then the linear part's factor d and the
// projection as separate passes. It makes the bits of ab2-split at a higher
// cost, and is the reference that the fused scheme is checked against.
#include "physics/press.hpp"
#include "physics/sgs.hpp"
#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

using block::Block;
using def::cplx;

class Ab2Plain final : public Scheme {
 public:
  Ab2Plain(equation::Equation& eq, state::State& st)
      : eq_(eq), st_(st), nx_(st.u.rows(), st.u.cols()), ny_(st.u.rows(), st.u.cols()) {
    for (const equation::Term& t : eq.terms()) {
      const std::string tag(t.tag);
      hist_.push_back({&st.history(tag + "xp"), &st.history(tag + "yp")});
    }
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    ++c.tt;
    eq_.renew_forcing(c.tt);
    const update::Scheme s = update::scheme(c.dt);
    for (std::size_t k = 0; k < hist_.size(); ++k) {
      eq_.tendency(int(k), st_.u, st_.v, nx_, ny_);
      const bool adds = eq_.terms()[k].adds;
      advance(st_.u, nx_, *hist_[k].xp, c.tt == 1, adds, s);
      advance(st_.v, ny_, *hist_[k].yp, c.tt == 1, adds, s);
      block::copy(nx_, *hist_[k].xp);
      block::copy(ny_, *hist_[k].yp);
    }
    if (eq_.linear().on) sgs::diffusion(st_.u, st_.v, *eq_.linear().d);
    const coeffs::Coefficients& co = eq_.coefficients();
    press::pressure_proj(st_.u, st_.v, co.p1, co.p2, co.p3);
  }

 private:
  // u ← u ± dt·x (Euler), u ± (dtl·x − dts·xp) (Adams–Bashforth), the
  // increment formed first.
  static void advance(Block& u, const Block& x, const Block& xp, bool euler, bool adds,
                      const update::Scheme& s) {
    for (int i = 0; i < u.size(); ++i) {
      const cplx inc = euler ? def::rscale(s.dt, x[i])
                             : def::rscale(s.dtl, x[i]) - def::rscale(s.dts, xp[i]);
      u[i] = adds ? u[i] + inc : u[i] - inc;
    }
  }

  struct History {
    Block *xp, *yp;
  };
  equation::Equation& eq_;
  state::State& st_;
  Block nx_, ny_;  // the tendency of one term
  std::vector<History> hist_;
};

}  // namespace

// ab2-split's scheme and so its limits; a reference for the tests, not a
// value of --scheme. Its two tendency blocks.
extern constinit const Facts ab2_plain_facts = {
    .name = "ab2-plain",
    .summary = "ab2-split unfused, one pass per operation",
    .offered = false,
    .history = 1,
    .cfl = [](double) { return 0.3; },
    .stiff = 2,
    .parts = real_rate,
    .stage_blocks = 2,
};

std::unique_ptr<Scheme> make_ab2_plain(equation::Equation& eq, state::State& st) {
  return std::make_unique<Ab2Plain>(eq, st);
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
