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

// The linear parts L of du/dt = L·u + N a scheme can take, as flags: a real
// rate per mode (viscosity, drag, hyperviscosity: decay alone), a complex
// rate per mode (a frequency besides, the beta term's), a small matrix per
// mode coupling fields (layers coupled through their inversion).
enum Parts : unsigned { real_rate = 1, complex_rate = 2, mode_matrix = 4 };

// What a scheme is, declared by the scheme in its own file beside its
// maker (constant, so that it may be read before main): the registry lists
// these and nothing else names a scheme.
struct Facts {
  std::string_view name;     // its value of --scheme, and of the files
  std::string_view summary;  // its words in the help of --scheme
  bool offered;              // a value of --scheme (else a reference for the tests)
  // The earlier steps whose tendencies it keeps in the state's history
  // (each term's, each tracer's): 1 for the two-step schemes, 0 for the
  // self-starting ones, whose checkpoint holds the fields alone.
  int history;
  // The limits of its stability: the CFL number of its explicit advection
  // at phase, the largest k·Δx of a kept mode (π, or 2π/3 dealiased); the
  // largest Δt·|λ| of its linear part (0: none, the part is implicit or
  // exact).
  double (*cfl)(double phase);
  double stiff;
  unsigned parts;  // the linear parts it takes (Parts)
  // The complex blocks of the grid's size it owns besides the state's (its
  // stage arrays and per-mode factors, in an LES run at most), for the
  // memory a run needs; a real factor within the run's own count.
  int stage_blocks;
  bool takes(Parts p) const { return (parts & p) != 0; }
};

// The scheme called name (one of names()); std::invalid_argument for any
// other.
std::unique_ptr<Scheme> make(std::string_view name, equation::Equation& eq, state::State& st);
std::vector<std::string_view> names();

// The facts of the scheme called name, or null for a name no scheme has.
const Facts* find(std::string_view name);
// The same; std::invalid_argument for a name no scheme has.
const Facts& facts(std::string_view name);

// From the registry, for the settings table: the values of --scheme
// ("ab2-split|cnab2|…"), its help (each offered scheme with its summary),
// and the offered schemes that take the linear part p, in words ("cnab2,
// rk3 or etdrk4"). Texts that live as long as the program.
const char* members();
const char* help();
const char* takers(Parts p);

// The scheme of every run: forward Euler, then Adams–Bashforth 2 on each
// explicit term in turn, the linear part's Crank–Nicolson factor and the
// projection fused into the last term's pass.
inline constexpr std::string_view default_name = "ab2-split";

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
