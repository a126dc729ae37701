// The step controller: the step it chooses from the largest velocity and the
// grid spacing (the finer side of a rectangle's cells), the bounded factors
// by which it changes the step and how rarely, the clamp to --dt-max and the
// stop below --dt-min, the stiffness that limits no scheme, and the landing
// of a run on the model time of --until. The velocity is a known field
// sampled on the grid, u = U·cos(2π·y/ly), v = V·sin(2π·x/lx), whose
// largest |u|, |v| lie on grid points (the grid's sizes are multiples of 4).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "timestep/cfl.hpp"

using namespace vortane;

namespace {

constexpr double two_pi = fields::two_pi;

// A run of settings s on this test's processes, with its plans, the velocity
// u = U·cos(2π·y/ly), v = V·sin(2π·x/lx) in its state (spectral). Collective.
struct Flow {
  run::Run r;
  Flow(const settings::Settings& s, double U, double V)
      : r(s, grid::make(s.points_x(), s.points_y(), s.lx, s.ly, fields::g().nproc,
                        fields::g().rank)) {
    r.transforms.init_fftw_plans();
    const grid::Grid& g = r.g;
    for (int i = 0; i < g.nrows; ++i)
      for (int j = 0; j < g.nx; ++j) {
        const double x = double(g.lx) * j / g.nx, y = double(g.ly) * g.global_row(i) / g.ny;
        r.velocity().u[i * g.nx + j] = {def::real(U * std::cos(two_pi * y / g.ly)), 0.f};
        r.velocity().v[i * g.nx + j] = {def::real(V * std::sin(two_pi * x / g.lx)), 0.f};
      }
    r.transforms.to_spectral(r.velocity().u);
    r.transforms.to_spectral(r.velocity().v);
  }
  ~Flow() { r.transforms.dest_fftw_plans(); }
};

settings::Settings base(def::real cfl) {
  settings::Settings s;
  s.n = 64;
  s.nproc = fields::g().nproc;
  s.dt = 0.0025f;
  s.cfl = cfl;
  s.scheme = "etdrk4";  // no stiffness limit, and an advective limit of 0.77 above 0.4
  return s;
}

// The speed, the allowed step and the spacing it is measured against, on
// the square and on rectangles whose finer side is y or x.
TEST(Controller, TheStepIsTheCflNumberTimesTheFinerSpacingOverTheLargestSpeed) {
  struct Case {
    const char* what;
    int nx, ny;
    def::real lx, ly;
    double U, V;
    double spacing;  // the finer of lx/nx, ly/ny
  };
  const def::real pi = def::real(M_PI);
  const Case cases[] = {
      {"square, |u| largest", 64, 64, 2 * pi, 2 * pi, 1.5, 0.7, two_pi / 64},
      {"square, |v| largest", 64, 64, 2 * pi, 2 * pi, 0.3, 2.0, two_pi / 64},
      {"2:1, dy finer", 128, 64, 4 * pi, pi, 1.0, 0.5, M_PI / 64},
      {"1:2, dx finer", 32, 128, pi, 4 * pi, 1.0, 0.5, M_PI / 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s = base(0.4f);
    s.nx = c.nx;
    s.ny = c.ny;
    s.lx = c.lx;
    s.ly = c.ly;
    s.dt_max = 10;  // no clamp
    Flow f(s, c.U, c.V);
    EXPECT_NEAR(f.r.g.cfl_spacing(), c.spacing, 1e-6 * c.spacing);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    const double umax = k.speed(f.r.velocity().u, f.r.velocity().v);
    EXPECT_NEAR(umax, std::max(c.U, c.V), 2e-6 * std::max(c.U, c.V));
    EXPECT_NEAR(k.allowed(umax), 0.4 * c.spacing / std::max(c.U, c.V), 1e-6 * c.spacing);
    // No flow: the largest step.
    EXPECT_EQ(k.allowed(0), 10.0);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// control() on a clock, from given steps: at step 0 a --dt above the
// flow's step cut at once to the margin below it; a cut, to the margin below the
// flow's step, by at most a half, measured again at the next step; growth
// only past a third more, by a fifth; nothing between the steps that
// measure; the clamp to --dt-max (none by default) and the stop below
// --dt-min.
TEST(Controller, ChangesTheStepByBoundedFactorsAndNotAtEveryStep) {
  // |u| = 1 at most: the flow allows 0.4·2π/64 = 0.0392699.
  const double allowed = 0.4 * two_pi / 64;
  const double aim = cfl::Controller::margin * allowed;  // 0.0353429
  using V = cfl::Controller::Step;
  struct Case {
    const char* what;
    int tt;           // the clock's latest step
    def::real dt;         // its step
    def::real dt_max, dt_min;
    V verdict;
    double want;      // the clock's step after control()
  };
  const Case cases[] = {
      {"step 0: a --dt below the flow's grown by a fifth", 0, 0.0025f, 1, 0, V::changed, 0.003},
      {"step 0: a --dt above the flow's cut to it at once", 0, 1.0f, 0, 0, V::changed, aim},
      {"step 0: a --dt above --dt-max clamped", 0, 0.03f, 0.02f, 0, V::changed, 0.02},
      {"grown by a fifth", 10, 0.02f, 1, 0, V::changed, 0.024},
      {"grown by a fifth, no --dt-max", 10, 0.02f, 0, 0, V::changed, 0.024},
      {"less than a third more: kept", 20, 0.035f, 1, 0, V::kept, 0.035},
      {"less than a third more: kept", 30, 0.0305f, 1, 0, V::kept, 0.0305},
      {"a third more: grown by a fifth", 30, 0.029f, 1, 0, V::changed, 1.2 * 0.029},
      {"past the flow's step: cut with the margin", 40, 0.04f, 1, 0, V::changed, aim},
      {"cut by a half at most", 50, 0.2f, 1, 0, V::changed, 0.1},
      {"not a step that measures", 13, 0.2f, 1, 0, V::kept, 0.2},
      {"not a step that measures", 17, 0.001f, 1, 0, V::kept, 0.001},
      {"below --dt-min: the run stops", 60, 0.05f, 1, 0.05f, V::too_small, 0.05},
  };
  settings::Settings s0 = base(0.4f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s = s0;
    s.dt_max = c.dt_max;
    s.dt_min = c.dt_min;
    Flow f(s, 1.0, 0.5);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    timeline::Clock clock;
    clock.dt = c.dt;
    clock.tt = c.tt;
    EXPECT_EQ(k.control(clock, f.r.velocity().u, f.r.velocity().v), c.verdict);
    EXPECT_NEAR(clock.dt, c.want, 2e-6 * c.want);
    if (c.verdict == V::changed) {
      // The change keeps the time so far and starts counting at this step.
      EXPECT_EQ(clock.tt0, c.tt);
      EXPECT_EQ(clock.t0, double(c.tt) * double(c.dt));
      EXPECT_EQ(clock.dt_before, c.dt);
    }
    if (c.verdict == V::too_small) {
      EXPECT_NEAR(k.needed(), allowed, 1e-6);
    }
  }
  // A cut is measured again at the next step, and again until the step
  // is below the flow's: 0.2 → 0.1 → 0.05 → 0.0353 over three steps, none
  // of them a multiple of the cadence after the first; then kept.
  {
    settings::Settings s = s0;
    s.dt_max = 1;
    Flow f(s, 1.0, 0.5);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    timeline::Clock clock;
    clock.tt = 10;
    clock.dt = 0.2f;
    std::vector<double> seen;
    for (int i = 0; i < 5; ++i) {
      k.control(clock, f.r.velocity().u, f.r.velocity().v);
      seen.push_back(clock.dt);
      ++clock.tt;  // the step taken
    }
    const std::vector<double> want = {0.1, 0.05, aim, aim, aim};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(seen[i], want[i], 2e-6) << i;
    EXPECT_EQ(clock.tt0, 12);  // no change after the flow's step was reached
  }
  // Without --cfl the step is never changed.
  {
    Flow f(base(0), 1.0, 0.5);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    timeline::Clock clock;
    clock.dt = 0.2f;
    EXPECT_EQ(k.control(clock, f.r.velocity().u, f.r.velocity().v), V::kept);
    EXPECT_EQ(clock.dt, 0.2f);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The split step alone is limited by its stiffest linear rate: past
// Δt·|λ| = 2 its factor d turns negative and flips the explicit increments.
// A hyperviscosity whose |λ| at the cut is 10⁷ leaves the advective step of
// the unsplit and exponential schemes as it is, and bounds ab2-split's by
// 2/|λ|max; so does the viscosity of the laminar Re = 1 flow (|λ|max =
// 2·32² = 2048 on 64²).
TEST(Controller, TheStiffestRateLimitsTheSplitStepOnly) {
  struct Case {
    const char* name;
    def::real re, hyper_nu;
    double rate_max;  // 0: the scheme has no stiffness limit
  };
  const Case cases[] = {
      {"ab2-split", 1, 0, 2048.0},
      {"ab2-split", 2933.544f, 1e-5f, 1e-5 * std::pow(2048.0, 4) + 2048.0 / 2933.544},
      {"cnab2", 1, 0, 0},
      {"cnab2", 2933.544f, 1e-5f, 0},
      {"rk3", 2933.544f, 1e-5f, 0},
      {"etdrk4", 2933.544f, 1e-5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " Re " << c.re << " hyper " << c.hyper_nu);
    EXPECT_EQ(cfl::limits(c.name, false).stiff, c.rate_max > 0 ? 2.0 : 0.0);
    settings::Settings s = base(0.25f);
    s.scheme = c.name;
    s.re = c.re;
    s.hyper_nu = c.hyper_nu;  // ν_p·k⁸ = 1e-5·(2·32²)⁴ ≈ 1.8·10⁸ at the corner
    s.hyper_order = 4;
    Flow f(s, 1.0, 0.5);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    const double advective = 0.25 * two_pi / 64;
    const double want = c.rate_max > 0 ? std::min(advective, 2.0 / c.rate_max) : advective;
    EXPECT_NEAR(k.allowed(1.0), want, 1e-6 * want);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The advective limits, in the order of their stability regions on the
// imaginary axis and half as large again on a dealiased grid for the
// Runge–Kutta schemes; --cfl above a scheme's limit is capped at it; an
// unknown scheme has no limits rather than another scheme's.
TEST(Controller, ACflAboveTheSchemesLimitIsCappedAtIt) {
  for (const bool dealias : {false, true}) {
    EXPECT_LT(cfl::limits("rk3", dealias).cfl, cfl::limits("etdrk4", dealias).cfl);
    EXPECT_EQ(cfl::limits("cnab2", dealias).cfl, 0.3);
    EXPECT_EQ(cfl::limits("ab2-split", dealias).cfl, 0.3);
  }
  EXPECT_NEAR(cfl::limits("rk3", true).cfl / cfl::limits("rk3", false).cfl, 1.5, 1e-12);
  // Below the measured blow-ups of the dealiased seeded flows (rk3 at 1.0,
  // etdrk4 at 1.2) and above the CFL numbers they hold (0.8, 1.0).
  EXPECT_GT(cfl::limits("rk3", true).cfl, 0.8);
  EXPECT_LT(cfl::limits("rk3", true).cfl, 1.0);
  EXPECT_GT(cfl::limits("etdrk4", true).cfl, 1.0);
  EXPECT_LT(cfl::limits("etdrk4", true).cfl, 1.2);
  EXPECT_THROW(cfl::limits("euler", false), std::invalid_argument);
  EXPECT_THROW(cfl::limits("", false), std::invalid_argument);
  struct Case {
    const char* name;
    def::real cfl;
    bool dealias;
    double target;
  };
  const Case cases[] = {
      {"cnab2", 0.5f, false, 0.3},
      {"ab2-split", 0.35f, false, 0.3},
      {"cnab2", 0.25f, false, double(0.25f)},
      {"rk3", 2.0f, true, cfl::limits("rk3", true).cfl},
      {"etdrk4", 0.5f, true, double(0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " --cfl " << c.cfl);
    settings::Settings s = base(c.cfl);
    s.scheme = c.name;
    s.dealias = c.dealias;
    Flow f(s, 1.0, 0.5);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    EXPECT_EQ(k.target(), c.target);
    EXPECT_NEAR(k.allowed(2.0), c.target * two_pi / 64 / 2.0, 1e-6);
    // No flow and no --dt-max: nothing bounds the step but ab2-split's
    // stiffness (2/|λ|max = 2·2933.544/2048).
    const bool split = std::string(c.name) == "ab2-split";
    if (split)
      EXPECT_NEAR(k.allowed(0), 2.0 * double(s.re) / 2048, 1e-4);
    else
      EXPECT_EQ(k.allowed(0), HUGE_VAL);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// A flow that speeds up by 1 % a step for 150 steps (4.4 times over) costs
// a cut each time its speed has grown by about a ninth, not one at every
// step: the margin of the cut keeps the next steps' measurements clear of
// it. The CFL number stays below C·1.01¹⁰ (the growth between two
// measurements).
TEST(Controller, ASpeedingFlowCostsAFewCutsNotOnePerStep) {
  settings::Settings s = base(0.4f);
  Flow f(s, 1.0, 0.5);
  cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
  timeline::Clock clock;
  clock.dt = 0.035f;  // the margin below the flow's step at the start
  double speed = 1.0, worst = 0;
  int cuts = 0, in_a_row = 0, longest = 0;
  for (int tt = 0; tt < 150; ++tt) {
    clock.tt = tt;
    const def::real before = clock.dt;
    k.control(clock, f.r.velocity().u, f.r.velocity().v);
    const bool cut = tt > 0 && clock.dt < before;
    cuts += cut;
    in_a_row = cut ? in_a_row + 1 : 0;
    longest = std::max(longest, in_a_row);
    worst = std::max(worst, speed * double(clock.dt) / (two_pi / 64));
    for (block::Block* a : {&f.r.velocity().u, &f.r.velocity().v})
      for (int i = 0; i < a->size(); ++i) (*a)[i] = def::rscale(def::real(1.01), (*a)[i]);
    speed *= double(def::real(1.01));
  }
  // At least ln 4.4 / ln 2 cuts (each at most a half), at most one per
  // measurement (15); never two in a row.
  EXPECT_GE(cuts, 3);
  EXPECT_LE(cuts, 15);
  EXPECT_LE(longest, 1);
  EXPECT_LT(worst, 0.4 * std::pow(1.01, 10) * (1 + 1e-6));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The clock of a long adaptive run: 20000 steps whose size changes every
// few steps, re-based at each change as the controller re-bases it, keeps
// the sum of its steps (taken in long double) to 1e-12 relative; a float
// clock re-based so would be off by about 1e-9.
TEST(Clock, TheModelTimeIsTheSumOfTheStepsTaken) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> step(0.001f, 0.03f);
  std::uniform_int_distribution<int> every(1, 20);
  timeline::Clock c;
  c.dt = 0.01f;
  long double sum = 0;
  int next = every(gen);
  for (int tt = 0; tt < 20000; ++tt) {
    if (tt == next) {
      c.set_dt(step(gen));
      next = tt + every(gen);
    }
    sum += (long double)c.dt;
    ++c.tt;
  }
  EXPECT_GT(c.tt0, 19000);
  EXPECT_NEAR(double((c.time() - sum) / sum), 0.0, 1e-12);
  // A run of one step: tt·dt rounded once, the float product itself.
  timeline::Clock one;
  one.dt = 0.0025f;
  one.tt = 10000;
  EXPECT_EQ(def::real(one.time()), def::real(10000) * 0.0025f);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The end at a model time: a clock stepped as the time loop steps it, the
// step from land() before each step, until reached(). With the step from
// the flow the run lands on T bit for bit, no step shorter than half the
// one before; a fixed step (land() not called) ends at the first step at
// or past T, on T itself when T is a whole number of steps.
TEST(Until, TheLastStepsLandOnTheModelTime) {
  struct Case {
    const char* what;
    def::real until, dt;
    bool landing;     // --cfl: land() before each step
    int steps;        // the steps taken
    def::real end;        // the clock's time at the end
  };
  // The steps as decimals read into the run's real type, as --dt gives them.
  using R = def::real;
  const Case cases[] = {
      {"T a whole number of steps", 1, R(0.125), true, 8, 1},
      {"one short last step", 1, R(0.3), true, 4, 1},  // 0.3, 0.3, 0.2, 0.2
      {"the remainder halved", 1, R(0.4), true, 3, 1},  // 0.4, 0.3, 0.3
      {"a long run", 75, R(0.0018), true, 41667, 75},
      {"the 1024² run's fixed step", 75, R(0.00125), false, 60000, 75},
      {"fixed: the first step past T", 1, R(0.3), false, 4, R(4) * R(0.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s;
    s.until = c.until;
    s.cfl = c.landing ? 0.5f : 0;
    timeline::Clock clock;
    clock.dt = c.dt;
    def::real shortest = c.dt, before = c.dt;
    bool halved_at_most = true;
    while (!cfl::reached(s, clock) && clock.tt < 1'000'000) {
      if (c.landing) cfl::land(s, clock);
      halved_at_most = halved_at_most && clock.dt >= 0.5f * before * (1 - 1e-6f);
      before = clock.dt;
      shortest = std::min(shortest, clock.dt);
      ++clock.tt;
    }
    EXPECT_EQ(clock.tt, c.steps);
    // The landing step is rounded to the run's real type: the clock ends
    // within half a unit in the last place of T, so T in that type.
    EXPECT_EQ(def::real(clock.time()), c.end) << clock.time() - double(c.end);
    EXPECT_LE(std::abs(clock.time() - double(c.end)),
              0.5 * double(std::nextafter(c.end, 2 * c.end) - c.end));
    EXPECT_TRUE(halved_at_most);
    EXPECT_GE(shortest, 0.5f * c.dt * (1 - 1e-6f));
    // Reached: no further landing changes the step.
    const timeline::Clock at_end = clock;
    EXPECT_FALSE(cfl::land(s, clock));
    EXPECT_EQ(clock.dt, at_end.dt);
  }
  // Without --until nothing is reached and no step changes.
  settings::Settings s;
  timeline::Clock clock;
  clock.dt = 0.3f;
  clock.tt = 1000;
  EXPECT_FALSE(cfl::reached(s, clock));
  EXPECT_FALSE(cfl::land(s, clock));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// Outputs in model time: the clock stepped as the time loop steps it, the
// step from control() with the next output time k·T (rounded once) and
// whether the step before landed on one. Every output time is the clock's
// time after some step, bit for bit; no step is shorter than half the one
// before nor longer than twice it (the multistep schemes' ratio); after a
// landing the step grows back, so that output times far apart cost few
// steps more than the flow's step allows.
TEST(Landing, TheStepLandsOnEachOutputTimeAndGrowsBack) {
  // |u| = 1 at most: the flow allows 0.4·2π/64 = 0.0392699 (0.0353 with
  // the controller's margin).
  const double allowed = 0.4 * two_pi / 64;
  struct Case {
    const char* what;
    def::real T;
    double until;   // the time run to
    double steps_at_most;  // the steps taken, at most this many times until/allowed
  };
  const Case cases[] = {
      {"many steps between outputs", 0.5f, 10, 1.2},
      {"two or three steps between outputs", 0.1f, 5, 1.6},
      {"a time no multiple of the step", 0.37f, 8, 1.3},
      {"outputs closer than the step: a step each", 0.01f, 0.5, 0},
  };
  settings::Settings s = base(0.4f);
  s.dt_max = 1;
  Flow f(s, 1.0, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfl::Controller k(f.r.s, f.r.eq, f.r.transforms);
    // From the step the flow allows: a step below it grows only by a fifth
    // every few steps (Controller::measure), which is not what is measured here.
    timeline::Clock clock;
    clock.dt = def::real(cfl::Controller::margin * allowed);
    long n = 1;  // the next output time's index
    auto at = [&](long j) { return double(def::real(double(j) * double(c.T))); };
    cfl::Landing l{at(1), false};
    double ratio_lo = 1, ratio_hi = 1;
    bool exact = true;
    def::real before = 0;
    while (double(clock.time()) < c.until && clock.tt < 100000) {
      k.control(clock, f.r.velocity().u, f.r.velocity().v, l);
      if (before > 0) {
        ratio_lo = std::min(ratio_lo, double(clock.dt) / double(before));
        ratio_hi = std::max(ratio_hi, double(clock.dt) / double(before));
      }
      before = clock.dt;
      ++clock.tt;
      l.landed = false;
      if (cfl::reached(clock, l.next)) {
        exact = exact && double(clock.time()) == l.next;
        l.landed = true;
        l.next = at(++n);
      }
    }
    EXPECT_TRUE(exact);
    EXPECT_GT(n, 10);
    EXPECT_GE(ratio_lo, 0.5 * (1 - 1e-6));
    EXPECT_LE(ratio_hi, 2 * (1 + 1e-6));
    if (c.steps_at_most > 0)
      EXPECT_LE(clock.tt, c.steps_at_most * c.until / allowed + 2) << clock.tt;
    else
      EXPECT_EQ(clock.tt, n - 1);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
