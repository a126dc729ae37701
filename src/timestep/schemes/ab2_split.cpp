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
#include "timestep/scheme.hpp"

namespace scheme {
namespace {

class Ab2Split final : public Scheme {
 public:
  Ab2Split(equation::Equation& eq, state::State& st) : eq_(eq), st_(st) {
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
    const int last = int(eq_.terms().size()) - 1;
    // The per-mode work after the last update, fused into its pass: the
    // factor d of the linear part, then the projection.
    for (int k = 0; k <= last; ++k) {
      const update::Closing cl = k == last ? eq_.constraint(true) : update::Closing{};
      eq_.terms()[std::size_t(k)].adds ? advance<true>(k, c.tt == 1, s, cl)
                                       : advance<false>(k, c.tt == 1, s, cl);
    }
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
    const update::Advanced a{st_.u.data(), st_.v.data(), h.xp->data(), h.yp->data(), s};
    update::dispatch<add>(a, euler, cl, [&](const auto& finish) {
      eq_.tendency(k, st_.u, st_.v, finish);
    });
  }

  struct History {
    block::Block *xp, *yp;
  };
  equation::Equation& eq_;
  state::State& st_;
  std::vector<History> hist_;
};

}  // namespace

std::unique_ptr<Scheme> make_ab2_split(equation::Equation& eq, state::State& st) {
  return std::make_unique<Ab2Split>(eq, st);
}

}  // namespace scheme
