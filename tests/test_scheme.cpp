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

namespace {

using block::Block;
using settings::RunType;

constexpr int n = 64;  // points per direction
constexpr float t_end = 0.32f;
constexpr float dt0 = 0.04f;

// The velocity (u then v, spectral) at t_end of the seeded flow advanced by
// scheme in steps of dt0/2^level, into u, v. Collective.
void advance(std::string_view scheme_name, RunType type, float re, int level, Block& u,
             Block& v) {
  const grid::Grid& tg = fields::g();
  settings::Settings s;
  s.n = n;
  s.nproc = tg.nproc;
  s.run_type = type;
  s.re = re;
  s.dt = dt0 / float(1 << level);
  s.seed = 42;
  s.energy = 0.05;  // rms speed about 0.3, CFL below 0.1 at dt0
  run::Run r(s, grid::make(n, tg.nproc, tg.rank));
  r.transforms.init_fftw_plans();
  r.initial_field();
  if (scheme_name != scheme::default_name) r.scheme = scheme::make(scheme_name, r.eq, r.st);
  const int steps = 8 << level;
  for (int k = 0; k < steps; ++k) r.step();
  block::copy(r.st.u, u);
  block::copy(r.st.v, v);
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

Orders measure(std::string_view scheme_name, RunType type, float re) {
  const grid::Grid g = grid::make(n, fields::g().nproc, fields::g().rank);
  Block u[4] = {grid::make_block(g), grid::make_block(g), grid::make_block(g), grid::make_block(g)};
  Block v[4] = {grid::make_block(g), grid::make_block(g), grid::make_block(g), grid::make_block(g)};
  for (int l = 0; l < 4; ++l) advance(scheme_name, type, re, l, u[l], v[l]);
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
    float drag, hyper_nu;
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
// same on any count), coarse and fine estimate:
//   ab2-split, DNS at re = 50:         0.847, 0.907  (tending to 1)
//   ab2-split, NONE (no dissipation):  2.002, 1.999
//   cnab2, DNS at re = 50:             2.024, 1.994
//   cnab2, NONE:                       2.003, 1.999
// The linear part of ab2-split is applied after the explicit step, to the
// increment too, which costs it an order where viscosity matters. The bounds
// hold each scheme to its order: a scheme that lost an order (a wrong
// Adams–Bashforth weight, a history not kept) or changed into another
// falls outside them.
TEST(Scheme, TemporalOrderOfAccuracy) {
  struct Case {
    const char* scheme;
    RunType type;
    float re;
    double lo, hi;  // the bounds on both estimates
  };
  const Case cases[] = {
      {"ab2-split", RunType::dns, 50.0f, 0.7, 1.3},
      {"ab2-split", RunType::none, 50.0f, 1.8, 2.3},
      {"cnab2", RunType::dns, 50.0f, 1.8, 2.3},
      {"cnab2", RunType::none, 50.0f, 1.8, 2.3},
  };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << ", " << settings::run_type_text(c.type));
    const Orders p = measure(c.scheme, c.type, c.re);
    if (fields::root())
      std::printf("order of %s, %s: %.3f, %.3f\n", c.scheme,
                  std::string(settings::run_type_text(c.type)).c_str(), p.coarse, p.fine);
    const bool in = p.coarse >= c.lo && p.coarse <= c.hi && p.fine >= c.lo && p.fine <= c.hi;
    EXPECT_TRUE(in) << p.coarse << ", " << p.fine;
    ok = ok && in;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
