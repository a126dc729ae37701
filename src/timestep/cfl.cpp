#include "timestep/cfl.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/console.hpp"
#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace cfl {

Limits limits(std::string_view scheme, bool dealias) {
  // Each scheme states its own (its Facts); the largest phase k·Δx of a
  // kept mode is π, or 2π/3 dealiased.
  const scheme::Facts* f = scheme::find(scheme);
  if (f == nullptr)
    throw std::invalid_argument("no stability limits for the time scheme '" +
                                std::string(scheme) + "'");
  const double phase = dealias ? 2.0 * M_PI / 3.0 : M_PI;
  return {f->cfl(phase), f->stiff};
}

Controller::Controller(const settings::Settings& s, const equation::Equation& eq,
                       fft::Transforms& t)
    : s_(s),
      t_(t),
      r_(grid::make_block(t.grid())),
      lim_(limits(s.scheme, s.dealias)),
      cfl_(s.cfl > def::real(lim_.cfl) ? lim_.cfl : double(s.cfl)),
      dx_(double(t.grid().cfl_spacing())) {
  // Above the limit the run would go through a local blow-up between two
  // measurements: the step is chosen for the limit instead. The limit is
  // compared as the setting stores it: --cfl 0.3 for a limit of 0.3 is the
  // float nearest 0.3, a little above the double, and is taken as given.
  if (s.cfl > def::real(lim_.cfl))
    console::root_error(
        "vortane: warning: --cfl {} is above the limit {:.3g} of --scheme {}: the step is "
        "chosen for CFL {:.3g}\n",
        settings::real_text(s.cfl), lim_.cfl, s.scheme, lim_.cfl);
  const equation::Linear& l = eq.linear();
  double local = 0;
  // The decay rates alone: the beta term's imaginary rate is no stiffness,
  // for the schemes that take it are stable on the whole imaginary axis
  // (Crank–Nicolson's factor has modulus one there, the exponential is
  // exact).
  // A dealiased run keeps no energy in the modes the two-thirds rule
  // discards (every tendency is cut there), so their rates, the largest of
  // the grid, bound no step: a mode counts where its truncated derivative
  // factors are those of the grid (ikd = ik, ild = il).
  const coeffs::Coefficients& c = eq.coefficients();
  const auto kept = [&c](int i) {
    if (!c.ikd) return true;
    const bool x = (*c.ikd)[i] != def::cplx{} || c.ik[i] == def::cplx{};
    const bool y = (*c.ild)[i] != def::cplx{} || c.il[i] == def::cplx{};
    return x && y;
  };
  for (int i = 0; i < l.k2->size() && l.on; ++i)
    if (kept(i)) local = std::max(local, -l.rate(double((*l.k2)[i])).real());
  MPI_Allreduce(&local, &rate_max_, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
}

double Controller::speed(const block::Block& uh, const block::Block& vh) {
  double local = 0;
  for (const block::Block* a : {&uh, &vh}) {
    t_.ifft2(*a, r_);
    for (int i = 0; i < r_.size(); ++i) local = std::max(local, double(std::abs(r_[i].real())));
  }
  // A NaN is no speed: the blow-up guard sees it.
  double all = 0;
  MPI_Allreduce(&local, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

double Controller::allowed(double umax) const {
  double dt = s_.step_max();
  if (umax > 0) dt = std::min(dt, cfl_ * dx_ / umax);
  if (lim_.stiff > 0 && rate_max_ > 0) dt = std::min(dt, lim_.stiff / rate_max_);
  return dt;
}

namespace {

// The step from the clock's time towards T: the remainder when it is at
// most the current step (within a thousandth; exact in double for t ≥ T/2,
// Sterbenz), rounded once to the run's real type; half of it when it is
// less than two steps, so that no step is much shorter than the one before;
// else the current step.
def::real landing_step(const timeline::Clock& c, double T) {
  const double left = T - c.time();
  def::real to = c.dt;
  if (left <= double(c.dt) * (1 + 1e-3))
    to = def::real(left);
  else if (left < 2.0 * double(c.dt))
    to = def::real(0.5 * left);
  return to;
}

// A new step size from the next step on. A second change before the same
// step keeps the size of the step last taken, which a multistep scheme's
// history was made with.
void retime(timeline::Clock& c, def::real to) {
  if (c.tt0 == c.tt && c.dt_before > 0)
    c.dt = to;
  else
    c.set_dt(to);
}

}  // namespace

double slack(double T, double dt) {
  const def::real t = def::real(T);
  return std::max(1e-3 * dt, 4.0 * double(std::nextafter(t, 2 * t) - t));
}

bool reached(const timeline::Clock& c, double T) {
  return T - c.time() <= slack(T, double(c.dt));
}

bool reached(const settings::Settings& s, const timeline::Clock& c) {
  return s.until > 0 && reached(c, double(s.until));
}

bool land(const settings::Settings& s, timeline::Clock& c) {
  if (!(s.until > 0) || reached(s, c)) return false;
  const def::real to = landing_step(c, double(s.until));
  if (to == c.dt) return false;
  // The measurement may have changed the step before this same step.
  retime(c, to);
  return true;
}

Controller::Step Controller::control(timeline::Clock& c, const block::Block& uh,
                                     const block::Block& vh, const Landing& l) {
  if (s_.cfl <= 0) return Step::kept;  // a fixed step is never changed
  Step v = measure(c, uh, vh);
  if (v == Step::too_small) return v;
  if (!(l.next < std::numeric_limits<double>::infinity()))
    return land(s_, c) ? Step::changed : v;  // the end alone, as without outputs in time
  if (l.landed && resume(c, uh, vh)) v = Step::changed;
  const double T = s_.until > 0 ? std::min(l.next, double(s_.until)) : l.next;
  if (reached(c, T)) return v;
  const def::real to = landing_step(c, T);
  if (to == c.dt) return v;
  retime(c, to);
  return Step::changed;
}

bool Controller::resume(timeline::Clock& c, const block::Block& uh, const block::Block& vh) {
  // The margin below the flow's step that measure() aims at, so that the
  // step is not cut again at once.
  const double flow = allowed(speed(uh, vh)) * margin;
  const double to = std::min(flow, 2.0 * double(c.last_dt()));
  if (!(to > double(c.dt))) return false;
  retime(c, def::real(to));
  return true;
}

Controller::Step Controller::measure(timeline::Clock& c, const block::Block& uh,
                                     const block::Block& vh) {
  // The step after a cut: the cut came before step tt0 + 1, now taken.
  const bool cutting = c.tt > 0 && c.tt == c.tt0 + 1 && c.dt < c.dt_before;
  if (s_.cfl <= 0 || (c.tt % every != 0 && !cutting)) return Step::kept;
  needed_ = allowed(speed(uh, vh));
  const double dt = c.dt;
  if (needed_ < double(s_.dt_min)) return Step::too_small;
  // The step aimed at: the margin below the flow's, or --dt-max itself.
  const double aim = needed_ < s_.step_max() ? margin * needed_ : needed_;
  double to = dt;
  if (needed_ < dt) {
    // Cut at once below the flow's step, with a margin so that a flow that
    // speeds up costs a cut every tenth or so of speed, not one per step;
    // by at most a half each step, checked again at the next. The first
    // step is cut to the flow's whole: a --dt far above it would be the
    // first step of a blow-up.
    to = c.tt == 0 ? aim : std::max(aim, 0.5 * dt);
  } else if (grow_at * needed_ > dt) {
    // Grown by at most a fifth, and only when the flow allows a third more:
    // a scheme's coefficients are remade at most every `every` steps. From
    // step 0 too: a flow at rest allows any step, and a force then speeds
    // it up within a few steps of a large one (the ring at eps = 1 from
    // E = 0.001 blows up under a first step of 0.24).
    to = std::min(aim, 1.2 * dt);
  }
  to = std::min(std::max(to, double(s_.dt_min)), s_.step_max());
  if (def::real(to) == c.dt) return Step::kept;
  c.set_dt(def::real(to));
  return Step::changed;
}

void Controller::watch(const timeline::Clock& c, const block::Block& uh, const block::Block& vh) {
  if (s_.cfl > 0 || warned_) return;
  const double stiff = double(c.dt) * rate_max_;
  if (lim_.stiff > 0 && stiff > lim_.stiff) {
    warned_ = true;
    console::root_error(
        "vortane: warning: at step {} the stiffness dt*|rate| = {:.3g} passes the limit {} of "
        "--scheme {} (--scheme cnab2 or etdrk4 is stable there, or a smaller --dt)\n",
        c.tt, stiff, lim_.stiff, s_.scheme);
    return;
  }
  const double number = speed(uh, vh) * double(c.dt) / dx_;
  if (number > lim_.cfl) {
    warned_ = true;
    console::root_error(
        "vortane: warning: at step {} the CFL number {:.3g} passes the limit {:.3g} of --scheme "
        "{} (--cfl C chooses the step from the flow, or a smaller --dt)\n",
        c.tt, number, lim_.cfl, s_.scheme);
  }
}

}  // namespace cfl

}  // namespace VORTANE_PRECISION
}  // namespace vortane
