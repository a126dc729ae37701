// ab2-plain: the ab2-split scheme written plainly over the equation's terms,
// one whole-block pass per operation and nothing fused: each term's
// tendency alone into a block of its own, the Euler or Adams–Bashforth
// update, the history copy, then the linear part's factor d and the
// projection as separate passes. It makes the bits of ab2-split at a higher
// cost, and is the reference that the fused scheme is checked against.
#include "timestep/schemes/total.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

using block::Block;
using def::cplx;

class Ab2Plain final : public Scheme {
 public:
  Ab2Plain(equation::Equation& eq, state::State& st) : eq_(eq), st_(st), n_(st) {
    for (const equation::Term& t : eq.terms()) {
      const std::string tag(t.tag);
      std::vector<Block*> h;
      for (int j = 0; j < n_.size(); ++j) h.push_back(&st.history(equation::Equation::history(tag, j)));
      hist_.push_back(std::move(h));
    }
  }

  void step() override {
    timeline::Clock& c = st_.clock;
    ++c.tt;
    eq_.renew_forcing(c.tt);
    const update::Scheme s = update::scheme(c.dt);
    const std::span<Block* const> f = flow(st_);
    for (std::size_t k = 0; k < hist_.size(); ++k) {
      eq_.tendency(int(k), f, n_.list());
      const bool adds = eq_.terms()[k].adds;
      for (int j = 0; j < n_.size(); ++j) {
        Block& xp = *hist_[k][std::size_t(j)];
        advance(*f[std::size_t(j)], n_[j], xp, c.tt == 1, adds, s);
        block::copy(n_[j], xp);
      }
    }
    if (eq_.linear().on)
      for (Block* u : f) damp(*u, *eq_.linear().d);
    eq_.constrain(f);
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

  // u ← d·u, the linear part's factor.
  static void damp(Block& u, const block::RealBlock& d) {
    for (int i = 0; i < u.size(); ++i) u[i] = def::rscale(d[i], u[i]);
  }

  equation::Equation& eq_;
  state::State& st_;
  Fields n_;  // the tendency of one term
  std::vector<std::vector<Block*>> hist_;  // each term's, per flow field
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
