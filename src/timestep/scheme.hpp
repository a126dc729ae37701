// The time scheme as a seam: a scheme is written once against the equation
// (its terms, linear part and constraint) and the state (its fields, its
// clock), declares the history it keeps in the state (which the checkpoint
// saves) and owns any other stage arrays. A registry makes one by name.
#pragma once

#include <memory>
#include <utility>
#include <string_view>
#include <vector>

#include "physics/equation.hpp"
#include "timestep/state.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {

// The step a scheme's per-mode factors were made for. follow(dt) takes the
// clock's step and says whether it differs, so that the factors are remade
// only when the step changes (the step controller changes it rarely).
struct FactorStep {
  def::real dt;
  bool follow(def::real now) {
    if (now == dt) return false;
    dt = now;
    return true;
  }
};

// The Adams–Bashforth weights (w_l, w_s) of the next step of clock c: 3/2
// and 1/2, or (1 + r/2, r/2) after a change of the step by the ratio r,
// rounded once: the weights of cnab2 and of the tracers' CNAB2 step.
inline std::pair<def::real, def::real> ab2_weights(const timeline::Clock& c) {
  def::real wl = def::real(1.5), ws = def::real(0.5);
  if (const def::real before = c.last_dt(); before != c.dt && c.tt > 0) {
    const double r = double(c.dt) / double(before);
    wl = def::real(1.0 + 0.5 * r);
    ws = def::real(0.5 * r);
  }
  return {wl, ws};
}

class Scheme {
 public:
  virtual ~Scheme() = default;
  // Advances the state it was made for by one step of st.clock.dt: the step
  // numbered clock.tt + 1, which becomes clock.tt; the force of that step is
  // renewed first. Collective: the terms' transforms.
  virtual void step() = 0;
};

// Makes a scheme for equation eq and state st, declaring its history in st
// (st.history(name)); both outlive the scheme. Allocates; call before the
// time loop.
using Make = std::unique_ptr<Scheme> (*)(equation::Equation& eq, state::State& st);

// The scheme called name (one of names()); std::invalid_argument for any
// other.
std::unique_ptr<Scheme> make(std::string_view name, equation::Equation& eq, state::State& st);
std::vector<std::string_view> names();

// The complex blocks of the grid's size that the scheme called name owns
// besides the state's (its stage arrays and per-mode factors, in an LES run
// at most), for the memory a run needs: etdrk4 16, rk3 12, cnab2 6, 0 for
// ab2-split (whose one real factor the run's own count holds).
int stage_blocks(std::string_view name);

// The scheme of every run: forward Euler, then Adams–Bashforth 2 on each
// explicit term in turn, the linear part's Crank–Nicolson factor and the
// projection fused into the last term's pass.
inline constexpr std::string_view default_name = "ab2-split";

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
