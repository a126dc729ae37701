// The model's clock: the number of the latest step, the step size and the
// model time that they give. The time is kept in double precision in every
// build: each change of the step re-bases it, and a re-basing in single
// precision would round the time at every change (an ulp of 7.6e-6 at
// t = 100 against steps of 1e-3).
#pragma once

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace timeline {

struct Clock {
  int tt = 0;     // the latest step taken, 0 before the first
  def::real dt = 0;   // the step size of the steps since step tt0
  int tt0 = 0;    // the step at which dt last changed
  double t0 = 0;  // the model time of step tt0
  def::real dt_before = 0;  // the step size of step tt0 (before the change); 0 for none

  // The model time after step tt: t0 + (tt − tt0)·dt. The product of a whole
  // count below 2²⁹ and a float is exact in double, so a run of one dt has
  // (tt·dt exact) rounded once: in the run's real type, float(tt)·dt itself.
  double time() const { return t0 + double(tt - tt0) * double(dt); }
  // The model time after step k of the current dt.
  double time_at(int k) const { return t0 + double(k - tt0) * double(dt); }

  // A new step size from the next step on: the time so far is kept.
  void set_dt(def::real d) {
    t0 = time();
    tt0 = tt;
    dt_before = dt;
    dt = d;
  }

  // The size of step tt, the last one taken: what a multistep scheme's
  // history was made with.
  def::real last_dt() const { return tt == tt0 && tt > 0 && dt_before > 0 ? dt_before : dt; }
};

}  // namespace timeline

}  // namespace VORTANE_PRECISION
}  // namespace vortane
