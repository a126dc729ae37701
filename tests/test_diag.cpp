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

#include "advec.hpp"
#include "def.hpp"
#include "diag.hpp"
#include "init.hpp"
#include "mpi_test.hpp"
#include "press.hpp"
#include "fields.hpp"
#include "tolerances.hpp"

namespace {

using def::Block;
using fields::zd;

// Sets run_type for one scope and restores it.
class RunType {
 public:
  explicit RunType(const char (&name)[5]) : saved_(def::run_type) {
    std::copy(name, name + 4, def::run_type.begin());
  }
  ~RunType() { def::run_type = saved_; }

 private:
  std::array<char, 4> saved_;
};

// Mean over the whole n × n grid of f(x, y), in double.
template <class F>
double grid_mean(F f) {
  double s = 0;
  for (int b = 0; b < def::n; ++b)
    for (int a = 0; a < def::n; ++a) s += f(fields::coord(a), fields::coord(b));
  return s / (double(def::n) * def::n);
}

bool near_rel(double got, double want, double rel) {
  return std::fabs(got - want) <= rel * std::fabs(want);
}

class Diagnostics : public testing::Test {
 protected:
  static void SetUpTestSuite() { fields::ensure_coefficients(); }
  Block uh, vh;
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
  };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields::spectral_velocity(uh, vh, c.u, c.v);
    const double s3 = grid_mean([&c](double x, double y) {
      const double a = c.sxx(x, y), b = c.sxy(x, y), d = c.syy(x, y);
      return std::pow(std::sqrt(2 * (a * a + 2 * b * b + d * d)), 3);
    });
    struct Kind {
      const char (&name)[5];
      double eps;
    };
    const Kind kinds[] = {{"DNS ", 2 * c.z / double(def::re)}, {"LES ", double(def::cs2) * s3},
                          {"dns ", 0.0}};
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.name);
      RunType rt(k.name);
      const diag::Sample s = diag::measure(uh, vh, init::ik, init::il);
      const bool here[] = {near_rel(s.e, c.e, tol::diag_rel),
                           near_rel(s.z, c.z, tol::diag_rel),
                           std::fabs(s.wmax - c.wmax) <= tol::diag_max_abs * c.wmax,
                           std::fabs(s.cfl - c.umax * def::dt / def::dx) <=
                               tol::diag_max_abs * c.umax * def::dt / def::dx,
                           std::fabs(s.imag - c.imag) <= tol::diag_imag_abs,
                           k.eps == 0.0 ? s.eps == 0.0 : near_rel(s.eps, k.eps, tol::diag_rel)};
      EXPECT_NEAR(s.e, c.e, tol::diag_rel * c.e);
      EXPECT_NEAR(s.z, c.z, tol::diag_rel * c.z);
      EXPECT_TRUE(here[2]) << "max |omega| " << s.wmax << ", want " << c.wmax;
      EXPECT_TRUE(here[3]) << "CFL " << s.cfl << ", want " << c.umax * def::dt / def::dx;
      EXPECT_NEAR(s.imag, c.imag, tol::diag_imag_abs);
      EXPECT_TRUE(here[5]) << "eps " << s.eps << ", want " << k.eps;
      for (bool h : here) ok = ok && h;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Every process gets the same sample, and measuring touches none of its inputs.
TEST_F(Diagnostics, SameOnEveryRankInputsUnchanged) {
  fields::ensure_coefficients();
  fields::sample(uh, [](double x, double y) { return zd(std::sin(x + 2 * y), 0.01 * std::cos(y)); });
  fields::sample(vh, [](double x, double y) { return zd(std::cos(3 * x) * std::sin(y)); });
  fields::to_spectral(uh);
  fields::to_spectral(vh);
  Block uh0, vh0, ik0, il0;
  def::copy(uh, uh0);
  def::copy(vh, vh0);
  def::copy(init::ik, ik0);
  def::copy(init::il, il0);
  RunType rt("LES ");
  const diag::Sample s = diag::measure(uh, vh, init::ik, init::il);
  const diag::Sample again = diag::measure(uh, vh, init::ik, init::il);
  bool unchanged = true;
  for (int m = 0; m < def::bs; ++m)
    unchanged = unchanged && fields::same_bits(uh[m], uh0[m]) && fields::same_bits(vh[m], vh0[m]) &&
                fields::same_bits(init::ik[m], ik0[m]) && fields::same_bits(init::il[m], il0[m]);
  const double mine[6] = {s.e, s.z, s.eps, s.cfl, s.wmax, s.imag};
  double lo[6], hi[6];
  MPI_Allreduce(mine, lo, 6, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(mine, hi, 6, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  bool same = std::equal(lo, lo + 6, hi) && s.e == again.e && s.z == again.z &&
              s.eps == again.eps && s.cfl == again.cfl && s.wmax == again.wmax &&
              s.imag == again.imag;
  EXPECT_TRUE(unchanged);
  EXPECT_TRUE(same);
  EXPECT_TRUE(mpi_test::all_ranks(unchanged && same));
}

// A few advection steps with and without a measurement after each: the
// velocity and the Adams–Bashforth history come out bit for bit the same.
TEST_F(Diagnostics, MeasuringChangesNoBitOfTheRun) {
  fields::ensure_coefficients();
  Block u0, v0, fx, fy, a[2][4];
  Block uu[2], vv[2];
  fields::sample(u0, [](double x, double y) { return zd(std::sin(y) + 0.3 * std::cos(2 * x - y)); });
  fields::sample(v0, [](double x, double y) { return zd(0.5 * std::sin(x + 3 * y)); });
  fields::to_spectral(u0);
  fields::to_spectral(v0);
  press::pressure_proj(u0, v0, init::p1, init::p2, init::p3);
  const int saved_tt = def::tt;
  for (int run = 0; run < 2; ++run) {
    def::copy(u0, uu[run]);
    def::copy(v0, vv[run]);
    for (def::tt = 1; def::tt <= 3; ++def::tt) {
      advec::advection(uu[run], vv[run], a[run][0], a[run][1], a[run][2], a[run][3], fx, fy,
                       init::ik, init::il);
      press::pressure_proj(uu[run], vv[run], init::p1, init::p2, init::p3);
      if (run == 1) diag::measure(uu[run], vv[run], init::ik, init::il);
    }
  }
  def::tt = saved_tt;
  bool same = true;
  for (int m = 0; m < def::bs; ++m) {
    same = same && fields::same_bits(uu[0][m], uu[1][m]) && fields::same_bits(vv[0][m], vv[1][m]);
    for (int j = 0; j < 4; ++j) same = same && fields::same_bits(a[0][j][m], a[1][j][m]);
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(mpi_test::all_ranks(same));
}

// The series file: the header names the columns with units, and every value
// reads back as the double that was written.
TEST(Series, HeaderAndExactValues) {
  const std::string path = "test_diag_series_" + std::to_string(def::rank) + ".csv";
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
  const std::string path = "test_diag_full_" + std::to_string(def::rank) + ".csv";
  diag::Series series;
  bool ok = series.open(path);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  rlimit small = saved;
  small.rlim_cur = 300;  // room for the header and a line or two
  setrlimit(RLIMIT_FSIZE, &small);
  for (int step = 0; step < 20; ++step) series.write(step, float(step), diag::Sample{});
  const bool closed_ok = series.close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  std::remove(path.c_str());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(closed_ok);
  EXPECT_TRUE(mpi_test::all_ranks(ok && !closed_ok));
}

}  // namespace
