// The time step from the flow: the CFL number max(|u|, |v|)·Δt/Δx of the
// largest velocity (a maximum over all processes, so the same on any
// decomposition) and, for a scheme whose linear part limits the step
// (ab2-split), the stiffest linear rate. Chooses Δt every few steps within
// [dt_min, dt_max], cutting it with a margin below the flow's step and
// growing it only by a bounded factor and only when the flow allows clearly
// more, so that a scheme's per-mode coefficients are remade rarely; and,
// without a chosen step, says once when a run passes its scheme's limit.
#pragma once

#include <limits>
#include <optional>
#include <string_view>

#include "physics/equation.hpp"
#include "timestep/clock.hpp"
#include "transforms/fft.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace cfl {

// The limits of a scheme's stability: the CFL number of its explicit
// advection, and the largest Δt·|λ| of its linear part (0: none, the part
// is implicit or exact). Both are measured against the grid the run keeps:
// dealiased, its largest phase k·Δx is 2π/3 instead of π. std::invalid_argument
// for a name that is not a scheme's.
struct Limits {
  double cfl;
  double stiff;
};
Limits limits(std::string_view scheme, bool dealias);

// The end of a run at a model time (--until T). The run has reached T when
// less than the slack is left: a thousandth of the step, or a few units in
// the last place of T in the run's real type, within which the landing
// step (rounded to that type) puts the clock. Not collective: a function of the settings and the clock.
bool reached(const settings::Settings& s, const timeline::Clock& c);

// That slack near the model time T after a step of size dt, and whether the
// clock has reached T within it: the test of an output due in model time,
// the same for the clock's rounded sum of steps and for a landing on T.
double slack(double T, double dt);
bool reached(const timeline::Clock& c, double T);

// Before the step after the clock's latest with --cfl and --until: the
// step that lands on T. When T − t is at most the current step (within a
// thousandth), that remainder (exact in double for t ≥ T/2, Sterbenz),
// rounded once to the run's real type, so that the clock ends within half
// a unit in the last place of T;
// when it is less than two steps, half of it, so that no step is much
// shorter than the one before. False when the step is kept.
bool land(const settings::Settings& s, timeline::Clock& c);

// Where the step lands besides the end of the run: the model time of the
// next output (infinite for none), and whether the step just taken landed
// on the time of an output. Both are functions of the clock and the
// outputs' cadences, so a restored run lands as the uninterrupted one.
struct Landing {
  double next = std::numeric_limits<double>::infinity();
  bool landed = false;
};

class Controller {
 public:
  // For a run with settings s, equation eq, transforms t. Allocates one
  // block; collective (the stiffest rate is a maximum over processes).
  Controller(const settings::Settings& s, const equation::Equation& eq, fft::Transforms& t);

  // The largest |u|, |v| of the spectral velocity over the grid. Collective:
  // two inverse transforms and one reduction.
  double speed(const block::Block& uh, const block::Block& vh);

  // The step the flow allows at the largest speed umax: C·Δx/umax, with C
  // the --cfl number capped at the scheme's limit, and stiff/|λ|max for a
  // scheme with a linear limit, at most dt_max (none by default: +inf when
  // nothing bounds it).
  double allowed(double umax) const;

  // The CFL number the controller aims below: --cfl, at most the scheme's
  // limit.
  double target() const { return cfl_; }

  // Before the step after tt: with --cfl, at step 0, at every step tt that
  // is a multiple of `every` and at the step after a cut, the step the flow
  // asks for: the current one, a new one (set on the clock), or none below
  // dt_min (the run stops); then, with --until, the landing on T (land()).
  // A step past the flow's is cut to `margin` of it, at step 0 at once
  // whatever --dt says, after by at most a half per step; one below
  // `grow_at` of it grows by at most a fifth towards it.
  // With outputs in model time (l.next finite), after a step that landed
  // on an output time the step the flow allows again (resume), then the
  // landing on the nearer of the next output time and T, by the same rule.
  // When it measures is a function of the clock alone, which the checkpoint
  // keeps, so a restored run decides as the uninterrupted one did.
  // Collective when it measures.
  enum class Step { kept, changed, too_small };
  Step control(timeline::Clock& c, const block::Block& uh, const block::Block& vh,
               const Landing& l = {});

  // Without --cfl, at progress steps: the first time the CFL number or the
  // stiffness passes the scheme's limit, one warning line on the root.
  // Collective when it measures.
  void watch(const timeline::Clock& c, const block::Block& uh, const block::Block& vh);

  double needed() const { return needed_; }  // the step last asked for
  static constexpr int every = 10;
  static constexpr double margin = 0.9, grow_at = 0.75;

 private:
  // The step from the flow alone, without the landing.
  Step measure(timeline::Clock& c, const block::Block& uh, const block::Block& vh);
  // After a landing on an output time: the short step of the landing grown
  // back to the one the flow allows (with the margin of a growth in
  // measure()), at most twice the landing step, so that a multistep
  // scheme's ratio of steps stays below its limit of 1 + sqrt(2). True when
  // the step changed. Collective: one measure of the speed.
  bool resume(timeline::Clock& c, const block::Block& uh, const block::Block& vh);

  const settings::Settings& s_;
  fft::Transforms& t_;
  block::Block r_;  // one physical component at a time
  Limits lim_;
  double cfl_;  // --cfl, at most lim_.cfl
  double dx_, rate_max_ = 0;  // the largest |λ| over the grid
  double needed_ = 0;
  bool warned_ = false;
};

}  // namespace cfl

}  // namespace VORTANE_PRECISION
}  // namespace vortane
