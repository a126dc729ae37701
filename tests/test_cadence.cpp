// The schedule of an output (outputs::Cadence): every K steps from step 0,
// or every T of model time, at the first step at or past each time on a
// fixed step's clock and at the time itself on a clock that lands on it;
// taken up from a restored clock at any step as the uninterrupted run had
// it, so that a restart writes at the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "io/outputs.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace {

using R = def::real;

// The steps at which a cadence writes over `steps` steps of the fixed step
// dt, the clock counting as the time loop counts.
std::vector<int> written(outputs::Cadence k, R dt, int steps) {
  timeline::Clock c;
  c.dt = dt;
  std::vector<int> at;
  if (k.start(c)) at.push_back(0);
  for (c.tt = 1; c.tt <= steps; ++c.tt)
    if (k.due(c)) at.push_back(c.tt);
  return at;
}

// The steps as --dt and --output-dt give them: decimals read into the run's
// real type.
TEST(Cadence, WritesEveryKStepsOrAtTheFirstStepAtOrPastEachTime) {
  struct Case {
    const char* what;
    int every;
    R dt_out, dt;
    int steps;
    std::vector<int> at;
  };
  const Case cases[] = {
      {"every 7 steps", 7, 0, R(0.01), 30, {0, 7, 14, 21, 28}},
      {"T a whole number of steps: on it, the rounded sum within the slack", 0, R(0.1),
       R(0.01), 40, {0, 10, 20, 30, 40}},
      {"T not a whole number of steps: the first step past it", 0, R(0.1), R(0.003), 140,
       {0, 34, 67, 100, 134}},
      {"T shorter than the step: once a step", 0, R(0.1), R(0.25), 4, {0, 1, 2, 3, 4}},
      {"a long T", 0, R(0.5), R(0.0025), 700, {0, 200, 400, 600}},
      {"neither: never", 0, 0, R(0.01), 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written(outputs::Cadence(c.every, c.dt_out), c.dt, c.steps), c.at);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// On a clock whose step lands on each output time, the write comes at the
// time itself; landed() tells that step, next() the following time.
TEST(Cadence, TellsTheNextTimeAndTheLanding) {
  outputs::Cadence k(0, R(0.5));
  timeline::Clock c;
  c.dt = R(0.125);
  EXPECT_TRUE(k.start(c));
  EXPECT_EQ(k.next(), 0.5);
  EXPECT_FALSE(k.landed(c));  // step 0 is no landing
  std::vector<int> landed;
  for (c.tt = 1; c.tt <= 9; ++c.tt) {
    const bool due = k.due(c);
    EXPECT_EQ(due, c.tt % 4 == 0) << c.tt;
    if (k.landed(c)) landed.push_back(c.tt);
  }
  EXPECT_EQ(landed, (std::vector<int>{4, 8}));
  EXPECT_EQ(k.next(), 1.5);
  EXPECT_EQ(outputs::Cadence(5, 0).next(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// A clock of changing steps (as --cfl changes them: a change before some
// steps, kept by t0, tt0, dt_before) and the steps a cadence writes at on
// it. Then, at every step, a new cadence started from a copy of the clock
// there (what a checkpoint of that step restores) says whether that step
// was written, and writes at the same later steps.
TEST(Cadence, ARestoredClockTakesUpTheScheduleAtEveryStep) {
  for (const R out : {R(0.1), R(0.037), R(0.5)}) {
    SCOPED_TRACE(out);
    outputs::Cadence k(0, out);
    timeline::Clock c;
    c.dt = R(0.0125);
    std::vector<timeline::Clock> clocks{c};
    std::vector<bool> due{k.start(c)};
    std::uint32_t x = 12345;  // a fixed sequence of steps
    for (int n = 1; n <= 400; ++n) {
      x = x * 1664525u + 1013904223u;
      if ((x >> 28) < 5) c.set_dt(R(0.004 + 0.02 * double(x >> 8 & 0xffff) / 65536.0));
      ++c.tt;
      clocks.push_back(c);
      due.push_back(k.due(c));
    }
    int writes = 0;
    for (bool d : due) writes += d ? 1 : 0;
    EXPECT_GT(writes, 5);
    bool same = true;  // said once, at the first step that differs
    for (std::size_t n = 1; n < clocks.size() && same; ++n) {
      outputs::Cadence again(0, out);
      same = again.start(clocks[n]) == due[n];
      EXPECT_TRUE(same) << "restored at step " << n;
      for (std::size_t m = n + 1; m < std::min(clocks.size(), n + 60) && same; ++m) {
        same = again.due(clocks[m]) == due[m];
        EXPECT_TRUE(same) << "restored at step " << n << ", step " << m;
      }
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
