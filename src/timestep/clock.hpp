// The model's clock: the number of the latest step, the step size and the
// model time that they give.
#pragma once


namespace timeline {

struct Clock {
  int tt = 0;     // the latest step taken, 0 before the first
  def::real dt = 0;   // the step size of the steps since step tt0
  int tt0 = 0;    // the step at which dt last changed
  def::real t0 = 0;   // the model time of step tt0
  def::real dt_before = 0;  // the step size of step tt0 (before the change); 0 for none

  // The model time after step tt: t0 + (tt − tt0)·dt, the product rounded
  // once, so that a run of one dt has float(tt)·dt exactly.
  def::real time() const { return t0 + def::real(tt - tt0) * dt; }
  // The model time after step k of the current dt.
  def::real time_at(int k) const { return t0 + def::real(k - tt0) * dt; }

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
