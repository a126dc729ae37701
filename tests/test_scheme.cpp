// The linear part of the equation against the factor the fused scheme
// applies, and the temporal order of accuracy of the time schemes: one seeded flow on a
// small grid advanced to the same time with dt, dt/2, dt/4, dt/8, and the
// order read from the successive differences of the results,
//   p = log2(|u(dt) − u(dt/2)| / |u(dt/2) − u(dt/4)|),
// and again one halving finer (a Richardson estimate that needs no exact
// solution). The seeded flow has many interacting modes, so its nonlinear
// term is not a gradient that the projection would remove.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <string_view>

#include "driver/run.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace {

using block::Block;
using settings::RunType;

constexpr int n = 64;  // points per direction

// The velocity (u then v, spectral) at t = 8·dt0 of the seeded flow advanced by
// scheme in 8·2^level steps of dt0/2^level, into u, v. Collective.
void advance(std::string_view scheme_name, RunType type, def::real re, def::real drag, def::real dt0,
             int level, Block& u, Block& v, bool alternate = false) {
  const grid::Grid& tg = fields::g();
  settings::Settings s;
  s.n = n;
  s.nproc = tg.nproc;
  s.run_type = type;
  s.re = re;
  s.drag = drag;
  s.dt = dt0 / def::real(1 << level);
  s.seed = 42;
  s.energy = 0.05;  // rms speed about 0.3, CFL below 0.1 at dt0
  run::Run r(s, grid::make(n, tg.nproc, tg.rank));
  r.transforms.init_fftw_plans();
  r.initial_field();
  if (scheme_name != scheme::default_name) r.scheme = scheme::make(scheme_name, r.eq, r.st);
  const int steps = 8 << level;
  const def::real dt = s.dt;
  for (int k = 0; k < steps; ++k) {
    // The alternating step: dt, 0.8·dt, dt, ... (t = 7.2·dt0 at the end).
    if (alternate && k > 0) r.st.clock.set_dt(k % 2 == 1 ? 0.8f * dt : dt);
    r.step();
  }
  block::copy(r.velocity().u, u);
  block::copy(r.velocity().v, v);
  r.transforms.dest_fftw_plans();
}

// |a − b| over both components and the whole grid. Collective.
double distance(const Block& au, const Block& av, const Block& bu, const Block& bv) {
  double s = 0;
  for (int m = 0; m < au.size(); ++m)
    s += std::norm(std::complex<double>(au[m]) - std::complex<double>(bu[m])) +
         std::norm(std::complex<double>(av[m]) - std::complex<double>(bv[m]));
  double all = 0;
  MPI_Allreduce(&s, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return std::sqrt(all);
}

struct Orders {
  double coarse, fine;  // from dt, dt/2, dt/4 and from dt/2, dt/4, dt/8
};

Orders measure(std::string_view scheme_name, RunType type, def::real re, def::real dt0,
               def::real drag = 0, bool alternate = false) {
  const grid::Grid g = grid::make(n, fields::g().nproc, fields::g().rank);
  Block u[4] = {grid::make_block(g), grid::make_block(g), grid::make_block(g), grid::make_block(g)};
  Block v[4] = {grid::make_block(g), grid::make_block(g), grid::make_block(g), grid::make_block(g)};
  for (int l = 0; l < 4; ++l) advance(scheme_name, type, re, drag, dt0, l, u[l], v[l], alternate);
  double d[3];
  for (int l = 0; l < 3; ++l) d[l] = distance(u[l], v[l], u[l + 1], v[l + 1]);
  return {std::log2(d[0] / d[1]), std::log2(d[1] / d[2])};
}

// The linear part's rate λ(s) and the coefficients' factor d are one
// operator: d = (1 + ½·dt·λ)/(1 − ½·dt·λ) at every mode to single-precision
// rounding (measured 8.9e-8 with plain viscosity, whose factor is formed in
// float, 3.0e-8 with drag and hyperviscosity; allowed 3e-7); λ is a decay
// (negative, real) that grows with |k|; "LES" and "NONE" have no linear part.
TEST(Scheme, LinearPartIsTheFactorOfTheCoefficients) {
  const grid::Grid& g = fields::g();
  struct Case {
    const char* name;
    RunType type;
    def::real drag, hyper_nu;
  };
  const Case cases[] = {{"DNS", RunType::dns, 0, 0},
                        {"DNS, drag, hyperviscosity", RunType::dns, 0.5f, 1e-7f},
                        {"LES", RunType::les, 0, 0},
                        {"NONE", RunType::none, 0, 0}};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings s;
    s.n = g.nx;
    s.run_type = c.type;
    s.drag = c.drag;
    s.hyper_nu = c.hyper_nu;
    const coeffs::Coefficients co(g, s);
    step::Forcing f(g);
    step::Operators ops(fields::transforms(), sgs::cs2(g.dx));
    const equation::Equation eq(s, ops, co, f);
    const equation::Linear& l = eq.linear();
    bool here = l.on == (c.type == RunType::dns);
    double err = 0;
    for (int m = 0; m < g.bs && l.on; ++m) {
      const std::complex<double> lam = l.rate(double(co.k2[m]));
      const std::complex<double> h = 0.5 * double(s.dt) * lam;
      const double want = ((1.0 + h) / (1.0 - h)).real();
      err = std::max(err, std::abs(double(co.d[m]) - want));
      here = here && lam.imag() == 0 && lam.real() <= 0 &&
             (co.k2[m] == 0 || l.rate(2.0 * double(co.k2[m])).real() < lam.real());
    }
    if (!l.on) here = here && l.rate(100.0) == std::complex<double>(0);
    EXPECT_TRUE(here);
    EXPECT_LE(err, 3e-7);
    ok = ok && here && err <= 3e-7;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Measured on 2 and 4 processes (the same figures, the seeded flow being the
// same on any count), coarse and fine estimate, at re = 50:
//   ab2-split, DNS:                    0.847, 0.907  (tending to 1)
//   ab2-split, NONE (no dissipation):  2.002, 1.999
//   cnab2, DNS:                        2.024, 1.994
//   cnab2, NONE:                       2.003, 1.999
//   cnab2, LES:                        2.010, 2.008
//   rk3, DNS with drag 2:              2.011, 2.016
//   rk3, NONE:                         3.025, (2.130)
//   etdrk4, DNS:                       3.921, (-0.14)
//   etdrk4, DNS with drag 2:           4.021, (2.838)
//   etdrk4, NONE:                      3.925, (1.036)
// and with the step alternating between dt and 0.8·dt at every step (the
// variable-step Adams–Bashforth weights; the constant weights 3/2, 1/2 give
// cnab2 1.857, 1.690 there, tending to 1):
//   cnab2, DNS:                        2.020, 1.983
//   ab2-split, NONE:                   1.999, 1.995
//   etdrk4, DNS:                       3.962, (0.095)
// The linear part of ab2-split is applied after the explicit step, to the
// increment too, which costs it an order where viscosity matters. rk3 is
// third order in its explicit part and second order in its trapezoidal
// linear part, whose error constant (37/1920 of (Δt·λ)³ a step, against
// 1/12 for Crank–Nicolson) is small: at re = 50 alone the third-order error
// still dominates above the rounding floor (2.3 to 2.5 measured), so its
// second order is measured where drag makes the linear part matter at every
// scale. Single precision ends the range of the higher orders: differences
// below about 1e-6 of the field's norm are rounding (they grow as dt
// shrinks), which the dt/8 run of rk3 and etdrk4 reaches at any coarsest
// step that is stable; for them only the coarse estimate is held to the
// order (the fine one, in parentheses, is the floor's), at a coarsest step
// near their limit of stability. The bounds hold each scheme to its order:
// a scheme that lost an order (a wrong weight, a history not kept, a stage
// coefficient off) or changed into another falls outside them.
TEST(Scheme, TemporalOrderOfAccuracy) {
  struct Case {
    const char* scheme;
    RunType type;
    def::real drag;
    def::real dt0;      // the coarsest step: 8 of them
    double lo, hi;  // the bounds on the estimates
    bool fine;      // the fine estimate too (above the rounding floor)
    bool alternate = false;  // the step alternating between dt and 0.8·dt
  };
  const Case cases[] = {
      {"ab2-split", RunType::dns, 0, 0.04f, 0.7, 1.3, true},
      {"ab2-split", RunType::none, 0, 0.04f, 1.8, 2.3, true},
      {"cnab2", RunType::dns, 0, 0.04f, 1.85, 2.15, true},
      {"cnab2", RunType::none, 0, 0.04f, 1.85, 2.15, true},
      {"cnab2", RunType::les, 0, 0.04f, 1.85, 2.15, true},
      {"rk3", RunType::dns, 2, 0.16f, 1.85, 2.15, true},
      {"rk3", RunType::none, 0, 0.14f, 2.85, 3.15, false},
      {"etdrk4", RunType::dns, 0, 0.32f, 3.7, 4.3, false},
      {"etdrk4", RunType::dns, 2, 0.32f, 3.7, 4.3, false},
      {"etdrk4", RunType::none, 0, 0.16f, 3.7, 4.3, false},
      {"cnab2", RunType::dns, 0, 0.04f, 1.85, 2.15, true, true},
      {"ab2-split", RunType::none, 0, 0.04f, 1.8, 2.3, true, true},
      {"etdrk4", RunType::dns, 0, 0.32f, 3.7, 4.3, false, true},
  };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << ", " << settings::run_type_text(c.type)
                                    << ", drag " << c.drag << (c.alternate ? ", alternating" : ""));
    const Orders p = measure(c.scheme, c.type, 50.0f, c.dt0, c.drag, c.alternate);
    if (fields::root())
      std::printf("order of %s, %s, drag %g%s: %.3f, %.3f\n", c.scheme,
                  std::string(settings::run_type_text(c.type)).c_str(), double(c.drag),
                  c.alternate ? ", alternating step" : "", p.coarse, p.fine);
    const bool in = p.coarse >= c.lo && p.coarse <= c.hi &&
                    (!c.fine || (p.fine >= c.lo && p.fine <= c.hi));
    EXPECT_TRUE(in) << p.coarse << ", " << p.fine;
    ok = ok && in;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Every scheme solves the same equation: at a small step, their velocities
// at the same time agree to their time errors, in every run type, the
// sub-grid stress (an explicit term, taken at every stage of rk3 and
// etdrk4 with its sign) included. Relative to cnab2's at dt = 0.005, of
// the norm, measured: ab2-split 8.9e-5 (DNS), 4.9e-5 (LES), 8e-8 (NONE);
// rk3 and etdrk4 2.8e-6 to 5.1e-6. The sub-grid stress taken with the
// wrong sign in rk3 and etdrk4 moves them by 2.2e-2.
TEST(Scheme, SchemesAgreeAtSmallSteps) {
  const grid::Grid g = grid::make(n, fields::g().nproc, fields::g().rank);
  Block ru = grid::make_block(g), rv = grid::make_block(g);
  Block u = grid::make_block(g), v = grid::make_block(g);
  Block zu = grid::make_block(g), zv = grid::make_block(g);
  bool ok = true;
  for (RunType t : {RunType::dns, RunType::les, RunType::none}) {
    advance("cnab2", t, 50.0f, 0, 0.04f, 3, ru, rv);
    const double norm = distance(ru, rv, zu, zv);
    for (const char* name : {"ab2-split", "rk3", "etdrk4"}) {
      SCOPED_TRACE(testing::Message() << name << ", " << settings::run_type_text(t));
      advance(name, t, 50.0f, 0, 0.04f, 3, u, v);
      const double rel = distance(u, v, ru, rv) / norm;
      if (fields::root())
        std::printf("%s against cnab2, %s: %.3g of the norm\n", name,
                    std::string(settings::run_type_text(t)).c_str(), rel);
      const bool first_order = std::string_view(name) == "ab2-split" && t != RunType::none;
      const double bound = first_order ? 3e-4 : 2e-5;
      EXPECT_LT(rel, bound);
      ok = ok && rel < bound;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
