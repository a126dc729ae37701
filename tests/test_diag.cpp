// The run diagnostics against analytic fields, and their silence: measuring
// changes no bit of the fields or of the run.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <csignal>

#include "physics/advec.hpp"
#include "core/def.hpp"
#include "io/diag_csv.hpp"
#include "physics/diag.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "core/settings.hpp"
#include "physics/sgs.hpp"
#include "tolerances.hpp"
#include "physics/update.hpp"

using namespace vortane;

namespace {

using block::Block;
using fields::zd;

// Mean over the whole n × n grid of f(x, y), in double.
template <class F>
double grid_mean(F f) {
  const int n = fields::g().nx;
  double s = 0;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) s += f(fields::coord(a), fields::coord(b));
  return s / (double(n) * n);
}

bool near_rel(double got, double want, double rel) {
  return std::fabs(got - want) <= rel * std::fabs(want);
}

// True when every process holds the same sample, bit for bit. Collective.
bool same_on_every_rank(const diag::Sample& s) {
  const double mine[6] = {s.e, s.z, s.eps, s.cfl, s.wmax, s.imag};
  double lo[6], hi[6];
  MPI_Allreduce(mine, lo, 6, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(mine, hi, 6, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return std::equal(lo, lo + 6, hi);
}

class Diagnostics : public testing::Test {
 protected:
  const grid::Grid& g = fields::g();
  const coeffs::Coefficients& coef = fields::coef();

  // The measurement parameters of a run of type t with the default settings.
  diag::Params params(settings::RunType t) const {
    return {t, def::re, def::dt, g.dx, sgs::cs2(g.dx)};
  }
  // One measurement of (uh, vh) as a run of type t makes it. Collective.
  diag::Sample measure(settings::RunType t) {
    diag::Diagnostics d(fields::transforms(), params(t));
    return d.measure(uh, vh, coef.ik, coef.il);
  }
  // The CFL number of a largest velocity component `umax`.
  double cfl(double umax) const { return umax * def::dt / g.dx; }

  Block uh = fields::block(), vh = fields::block();
};

// u(x, y), v(x, y) sampled on the grid and brought into the spectral layout as
// the driver does; the closed-form E, Z, max |ω|, max(|u|, |v|) and imaginary
// ratio, and the strain rates whose grid mean of |S|³ gives the LES rate.
TEST_F(Diagnostics, AnalyticFields) {
  using Field = zd (*)(double, double);
  using Real = double (*)(double, double);
  struct Case {
    const char* name;
    Field u, v;
    double e, z, wmax, umax, imag;
    Real sxx, sxy, syy;
  };
  const Case cases[] = {
      {"u = sin y", [](double, double y) { return zd(std::sin(y)); },
       [](double, double) { return zd(0); }, 0.25, 0.25, 1.0, 1.0, 0.0,
       [](double, double) { return 0.0; }, [](double, double y) { return 0.5 * std::cos(y); },
       [](double, double) { return 0.0; }},
      {"v = sin x", [](double, double) { return zd(0); },
       [](double x, double) { return zd(std::sin(x)); }, 0.25, 0.25, 1.0, 1.0, 0.0,
       [](double, double) { return 0.0; }, [](double x, double) { return 0.5 * std::cos(x); },
       [](double, double) { return 0.0; }},
      // ω = −2 sin x sin y, S_xx = −S_yy = cos x cos y.
      {"Taylor-Green cell", [](double x, double y) { return zd(std::sin(x) * std::cos(y)); },
       [](double x, double y) { return zd(-std::cos(x) * std::sin(y)); }, 0.25, 0.5, 2.0, 1.0, 0.0,
       [](double x, double y) { return std::cos(x) * std::cos(y); },
       [](double, double) { return 0.0; },
       [](double x, double y) { return -std::cos(x) * std::cos(y); }},
      // A mean flow adds to E and to max |u| but not to ω or S.
      {"u = 3 sin 2y + 0.5", [](double, double y) { return zd(3 * std::sin(2 * y) + 0.5); },
       [](double, double) { return zd(0); }, 2.375, 9.0, 6.0, 3.5, 0.0,
       [](double, double) { return 0.0; }, [](double, double y) { return 3 * std::cos(2 * y); },
       [](double, double) { return 0.0; }},
      // A complex physical velocity: only the real parts count as the flow.
      {"u = (2 + 0.2i) sin y", [](double, double y) { return zd(2, 0.2) * std::sin(y); },
       [](double, double) { return zd(0); }, 1.0, 1.0, 2.0, 2.0, 0.1,
       [](double, double) { return 0.0; }, [](double, double y) { return std::cos(y); },
       [](double, double) { return 0.0; }},
      // The largest imaginary part in v, the largest real part in u: the
      // ratio is 0.4 / 2 over both components, not 0.4 / 0.5 (v's own) nor
      // 0.1 / 2 (u's own). ω = 2 cos y − 0.5 cos x.
      {"u = (2 + 0.1i) sin y, v = (0.5 + 0.4i) sin x",
       [](double, double y) { return zd(2, 0.1) * std::sin(y); },
       [](double x, double) { return zd(0.5, 0.4) * std::sin(x); }, 1.0625, 1.0625, 2.5, 2.0,
       0.2, [](double, double) { return 0.0; },
       [](double x, double y) { return 0.5 * (0.5 * std::cos(x) + 2 * std::cos(y)); },
       [](double, double) { return 0.0; }},
  };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields::spectral_velocity(uh, vh, c.u, c.v);
    const double s3 = grid_mean([&c](double x, double y) {
      const double a = c.sxx(x, y), b = c.sxy(x, y), d = c.syy(x, y);
      return std::pow(std::sqrt(2 * (a * a + 2 * b * b + d * d)), 3);
    });
    // The run type as the four characters of the option select it: letter
    // case counts, so "dns " is neither DNS nor LES.
    struct Kind {
      std::array<char, 4> text;
      double eps;
    };
    const Kind kinds[] = {{{'D', 'N', 'S', ' '}, 2 * c.z / double(def::re)},
                          {{'L', 'E', 'S', ' '}, double(sgs::cs2(g.dx)) * s3},
                          {{'d', 'n', 's', ' '}, 0.0}};
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(k.text.data(), 4));
      const diag::Sample s = measure(settings::run_type_of(k.text));
      const bool here[] = {near_rel(s.e, c.e, tol::diag_rel),
                           near_rel(s.z, c.z, tol::diag_rel),
                           std::fabs(s.wmax - c.wmax) <= tol::diag_max_abs * c.wmax,
                           std::fabs(s.cfl - cfl(c.umax)) <= tol::diag_max_abs * cfl(c.umax),
                           std::fabs(s.imag - c.imag) <= tol::diag_imag_abs,
                           k.eps == 0.0 ? s.eps == 0.0 : near_rel(s.eps, k.eps, tol::diag_rel)};
      EXPECT_NEAR(s.e, c.e, tol::diag_rel * c.e);
      EXPECT_NEAR(s.z, c.z, tol::diag_rel * c.z);
      EXPECT_TRUE(here[2]) << "max |omega| " << s.wmax << ", want " << c.wmax;
      EXPECT_TRUE(here[3]) << "CFL " << s.cfl << ", want " << cfl(c.umax);
      EXPECT_NEAR(s.imag, c.imag, tol::diag_imag_abs);
      EXPECT_TRUE(here[5]) << "eps " << s.eps << ", want " << k.eps;
      for (bool h : here) ok = ok && h;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Every process gets the same sample, and measuring touches none of its inputs.
TEST_F(Diagnostics, SameOnEveryRankInputsUnchanged) {
  fields::sample(uh, [](double x, double y) { return zd(std::sin(x + 2 * y), 0.01 * std::cos(y)); });
  fields::sample(vh, [](double x, double y) { return zd(std::cos(3 * x) * std::sin(y)); });
  fields::to_spectral(uh);
  fields::to_spectral(vh);
  Block uh0 = fields::block(), vh0 = fields::block(), ik0 = fields::block(), il0 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  block::copy(coef.ik, ik0);
  block::copy(coef.il, il0);
  diag::Diagnostics d(fields::transforms(), params(settings::RunType::les));
  const diag::Sample s = d.measure(uh, vh, coef.ik, coef.il);
  const diag::Sample again = d.measure(uh, vh, coef.ik, coef.il);
  bool unchanged = true;
  for (int m = 0; m < g.bs; ++m)
    unchanged = unchanged && fields::same_bits(uh[m], uh0[m]) && fields::same_bits(vh[m], vh0[m]) &&
                fields::same_bits(coef.ik[m], ik0[m]) && fields::same_bits(coef.il[m], il0[m]);
  bool same = same_on_every_rank(s) && s.e == again.e && s.z == again.z && s.eps == again.eps &&
              s.cfl == again.cfl && s.wmax == again.wmax && s.imag == again.imag;
  EXPECT_TRUE(unchanged);
  EXPECT_TRUE(same);
  EXPECT_TRUE(mpi_test::all_ranks(unchanged && same));
}

// A few advection steps with and without a measurement after each: the
// velocity and the Adams–Bashforth history come out bit for bit the same.
TEST_F(Diagnostics, MeasuringChangesNoBitOfTheRun) {
  struct Flow {
    Block u = fields::block(), v = fields::block();
    Block a[4] = {fields::block(), fields::block(), fields::block(), fields::block()};
  };
  Block u0 = fields::block(), v0 = fields::block(), fx = fields::block(), fy = fields::block();
  Flow runs[2];
  fields::sample(u0, [](double x, double y) { return zd(std::sin(y) + 0.3 * std::cos(2 * x - y)); });
  fields::sample(v0, [](double x, double y) { return zd(0.5 * std::sin(x + 3 * y)); });
  fields::to_spectral(u0);
  fields::to_spectral(v0);
  press::pressure_proj(u0, v0, coef.p1, coef.p2, coef.p3);
  advec::Advection adv(fields::transforms());
  diag::Diagnostics d(fields::transforms(), params(settings::RunType::dns));
  const update::Scheme scheme = update::scheme(def::dt);
  for (int run = 0; run < 2; ++run) {
    Flow& f = runs[run];
    block::copy(u0, f.u);
    block::copy(v0, f.v);
    for (int tt = 1; tt <= 3; ++tt) {
      adv.advection(f.u, f.v, f.a[0], f.a[1], fx, fy, coef.ik, coef.il, tt, scheme);
      press::pressure_proj(f.u, f.v, coef.p1, coef.p2, coef.p3);
      if (run == 1) d.measure(f.u, f.v, coef.ik, coef.il);
    }
  }
  bool same = true;
  for (int m = 0; m < g.bs; ++m) {
    same = same && fields::same_bits(runs[0].u[m], runs[1].u[m]) &&
           fields::same_bits(runs[0].v[m], runs[1].v[m]);
    for (int j = 0; j < 4; ++j) same = same && fields::same_bits(runs[0].a[j][m], runs[1].a[j][m]);
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(mpi_test::all_ranks(same));
}

// One grid point with velocity (U, V), every other point at rest: nothing
// about the field is symmetric, and what it has lies on one process. Then
// E = ½(U² + V²)/n² and the CFL number is max(|U|, |V|)·dt/dx. The spectral
// vorticity of the point is i(ky·U − kx·V) times the phase of the point at
// every mode; its inverse transform is, in its real part, zero but on the
// grid line x = x0 (from U) and the line y = y0 (from V), where it is
// U·D(y − y0) and −V·D(x − x0) with the discrete derivative kernel
// D(j) = −(1/n)·Σ_k k·sin(2πkj/n) over the wavenumbers of a row (the term
// of −n/2 vanishes), and zero at the point itself. So max |ω| is
// max(|U|, |V|)·max_j |D(j)|, evaluated here in double. Every process must
// report the same sample, whichever holds the point.
TEST_F(Diagnostics, OnePointField) {
  struct Case {
    const char* name;
    int row, col;  // global row (y index) and column (x index) of the point
    double u, v;
  };
  const int n = g.nx;
  const Case cases[] = {
      {"origin, on the root", 0, 0, 3.0, -4.0},
      {"last point, on the last process", n - 1, n - 1, -5.0, 0.5},
      {"interior point below the middle row", n / 2 + 1, n / 3, 0.0, 2.0},
      {"last row of the root", n / g.nproc - 1, 5, 1.5, 0.0},
  };
  double dmax = 0.0;
  for (int j = 0; j < n; ++j) {
    double d = 0.0;
    for (int k = 0; k < n; ++k) {
      const double w = fields::wavenumber(k);
      d -= w * std::sin(fields::two_pi * w * j / n);
    }
    dmax = std::max(dmax, std::fabs(d / n));
  }
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int m = 0; m < g.bs; ++m) uh[m] = vh[m] = 0.0f;
    const int r = c.row - g.global_row(0);
    if (r >= 0 && r < g.nrows) {
      uh[r * n + c.col] = {def::real(c.u), 0.0f};
      vh[r * n + c.col] = {def::real(c.v), 0.0f};
    }
    fields::to_spectral(uh);
    fields::to_spectral(vh);
    const double umax = std::max(std::fabs(c.u), std::fabs(c.v));
    const double e = 0.5 * (c.u * c.u + c.v * c.v) / (double(n) * n);
    const double wmax = umax * dmax;
    const diag::Sample s = measure(settings::RunType::dns);
    const bool here[] = {near_rel(s.e, e, tol::diag_rel),
                         std::fabs(s.cfl - cfl(umax)) <= tol::diag_max_abs * cfl(umax),
                         std::fabs(s.wmax - wmax) <= tol::diag_max_abs * wmax,
                         s.imag <= tol::diag_imag_abs, same_on_every_rank(s)};
    EXPECT_TRUE(here[0]) << "E " << s.e << ", want " << e;
    EXPECT_TRUE(here[1]) << "CFL " << s.cfl << ", want " << cfl(umax);
    EXPECT_TRUE(here[2]) << "max |omega| " << s.wmax << ", want " << wmax;
    EXPECT_TRUE(here[3]) << "imaginary ratio " << s.imag;
    EXPECT_TRUE(here[4]) << "the sample differs between the processes";
    for (bool h : here) ok = ok && h;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Fields whose largest velocity and largest vorticity lie at different
// places, and whose largest velocity is in v: the CFL number and max |ω| are
// each the maximum of its own field over the grid, here sampled from the
// closed forms in double at every grid point. A CFL number of u alone, or a
// vorticity taken where the velocity peaks, misses them.
//   "v peaks where ω vanishes": u = sin(12y)/4, v = 2 sin x,
//     ω = 3 cos 12y − 2 cos x: |v| = 2 on x = π/2 (ω at most 3 there),
//     |ω| = 5 at x = π, y = 0 where v = 0.
//   "no symmetry": a phase-shifted shear, an oblique wave and a wave in x.
TEST_F(Diagnostics, LargestVelocityAndVorticityApart) {
  using F = double (*)(double, double);
  struct Case {
    const char* name;
    F u, v, w;  // the velocity and ω = ∂u/∂y − ∂v/∂x
  };
  const Case cases[] = {
      {"v peaks where omega vanishes", [](double, double y) { return 0.25 * std::sin(12 * y); },
       [](double x, double) { return 2 * std::sin(x); },
       [](double x, double y) { return 3 * std::cos(12 * y) - 2 * std::cos(x); }},
      {"no symmetry",
       [](double x, double y) { return std::sin(y + 0.4) + 0.3 * std::cos(x - 2 * y); },
       [](double x, double) { return 0.6 * std::sin(3 * x + 1); },
       [](double x, double y) {
         return std::cos(y + 0.4) + 0.6 * std::sin(x - 2 * y) - 1.8 * std::cos(3 * x + 1);
       }},
  };
  const int n = g.nx;
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The maxima over the whole grid and the places they are taken, the same
    // on every process.
    double vmax = 0, wmax = 0, w_at_vmax = 0, v_at_wmax = 0;
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) {
        const double x = fields::coord(a), y = fields::coord(b);
        const double vel = std::max(std::fabs(c.u(x, y)), std::fabs(c.v(x, y)));
        const double w = std::fabs(c.w(x, y));
        if (vel > vmax) vmax = vel, w_at_vmax = w;
        if (w > wmax) wmax = w, v_at_wmax = vel;
      }
    // The fixture itself: the two maxima are far apart.
    EXPECT_LT(w_at_vmax, 0.8 * wmax);
    EXPECT_LT(v_at_wmax, 0.8 * vmax);
    fields::spectral_velocity(
        uh, vh, [&c](double x, double y) { return zd(c.u(x, y)); },
        [&c](double x, double y) { return zd(c.v(x, y)); });
    const diag::Sample s = measure(settings::RunType::dns);
    const bool here[] = {std::fabs(s.cfl - cfl(vmax)) <= tol::diag_max_abs * cfl(vmax),
                         std::fabs(s.wmax - wmax) <= tol::diag_max_abs * wmax,
                         same_on_every_rank(s), w_at_vmax < 0.8 * wmax, v_at_wmax < 0.8 * vmax};
    EXPECT_TRUE(here[0]) << "CFL " << s.cfl << ", want " << cfl(vmax);
    EXPECT_TRUE(here[1]) << "max |omega| " << s.wmax << ", want " << wmax;
    EXPECT_TRUE(here[2]) << "the sample differs between the processes";
    for (bool h : here) ok = ok && h;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// The series file: the header names the columns with units, and every value
// reads back as the double that was written.
// A blown-up field shows as one in every column: a NaN at a single mode of
// one process reaches every grid point, and std::max or the MPI maximum must
// not let the largest values and their ratio pass it over as zero.
TEST_F(Diagnostics, NonFiniteFieldShowsInEveryColumn) {
  const struct {
    settings::RunType t;
    bool eps_nan;  // "NONE" has no dissipation rate to spoil
  } kinds[] = {{settings::RunType::dns, true},
               {settings::RunType::les, true},
               {settings::RunType::none, false}};
  fields::spectral_velocity(uh, vh, [](double, double y) { return zd(std::sin(y)); },
                            [](double x, double) { return zd(std::sin(x)); });
  if (g.rank == g.nproc - 1) uh[uh.size() / 2 + 1] = {std::nanf(""), 0.0f};
  bool ok = true;
  for (const auto& k : kinds) {
    SCOPED_TRACE(settings::run_type_text(k.t));
    const diag::Sample s = measure(k.t);
    const double cols[] = {s.e, s.z, s.cfl, s.wmax, s.imag};
    for (const double c : cols) {
      EXPECT_TRUE(std::isnan(c));
      ok = ok && std::isnan(c);
    }
    EXPECT_EQ(std::isnan(s.eps), k.eps_nan);
    ok = ok && std::isnan(s.eps) == k.eps_nan;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

TEST(Series, HeaderAndExactValues) {
  const std::string path = "test_diag_series_" + std::to_string(fields::g().rank) + ".csv";
  diag::Sample s;
  s.e = 0.1;
  s.z = 1.0 / 3.0;
  s.eps = 2.5e-9;
  s.cfl = 0.123456789012345;
  s.wmax = 17.0;
  s.imag = 3e-8;
  bool ok = true;
  {
    diag::Series series;
    ok = ok && series.open(path);
    series.write(500, 1.25f, s);
    const bool closed = series.close();
    EXPECT_TRUE(closed);
    ok = ok && closed;
  }
  std::ifstream in(path);
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);
  ok = ok && header == diag::Series::header();
  EXPECT_EQ(header.rfind("step [1],time [T],E [", 0), 0u) << header;
  double v[8] = {};
  const int got = std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7]);
  const double want[8] = {500, 1.25, s.e, s.z, s.eps, s.cfl, s.wmax, s.imag};
  ok = ok && got == 8 && std::equal(v, v + 8, want);
  EXPECT_EQ(got, 8) << line;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], want[i]) << "column " << i << " of " << line;
  std::remove(path.c_str());
  diag::Series bad;
  const bool refused = !bad.open("no/such/directory/diagnostics.csv");
  EXPECT_TRUE(refused);
  EXPECT_TRUE(mpi_test::all_ranks(ok && refused));
}

// A write that fails after the file was opened (here: the file-size limit
// reached) is not lost: close() reports it, and the driver ends with a
// non-zero status.
TEST(Series, FailedWriteReportedAtClose) {
  const std::string path = "test_diag_full_" + std::to_string(fields::g().rank) + ".csv";
  diag::Series series;
  bool ok = series.open(path);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  rlimit small = saved;
  small.rlim_cur = 300;  // room for the header and a line or two
  setrlimit(RLIMIT_FSIZE, &small);
  for (int step = 0; step < 20; ++step) series.write(step, def::real(step), diag::Sample{});
  const bool closed_ok = series.close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  std::remove(path.c_str());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(closed_ok);
  EXPECT_TRUE(mpi_test::all_ranks(ok && !closed_ok));
}

}  // namespace
