// The initial state: wavenumber order, the random velocity, the per-mode
// coefficients in the spectral layout, the shaped spectrum and the start-up
// of a run that puts them together.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/collective.hpp"
#include "physics/coeffs.hpp"
#include "core/def.hpp"
#include "fields.hpp"
#include "physics/init.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "driver/run.hpp"
#include "core/settings.hpp"
#include "tolerances.hpp"

using namespace vortane;

namespace {

using block::Block;
using def::cplx;
using fields::kx_of;
using fields::ky_of;

const grid::Grid& g() { return fields::g(); }

// The larger of a and b, and NaN if either is: a NaN must fail the check
// that the largest error is small (std::max and fmax would pass over it).
double worse(double a, double b) { return a > b || std::isnan(a) ? a : b; }

// One process's share of the random velocity and of the coefficients of the
// default settings, built once; u and v hold markers beforehand, so that a
// position the generator skipped shows.
struct Initial {
  Initial() : u(fields::block()), v(fields::block()), c(g(), settings::Settings{}.cn_coefficient()) {}
  Block u, v;
  coeffs::Coefficients c;
};

const cplx marker{0.25f, -7.5f};

void build(Initial& s) {
  for (int m = 0; m < s.u.size(); ++m) s.u[m] = s.v[m] = marker;
  init::random_field(g(), s.u, s.v);
}

class Initialization : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Initial;
    build(*s_);
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static Initial* s_;
};
Initial* Initialization::s_ = nullptr;

TEST(WaveNum, FftOutputOrder) {
  struct Case {
    int s;
    std::vector<def::real> want;
  };
  const Case cases[] = {
      {4, {0, 1, -2, -1}},
      {5, {0, 1, -3, -2, -1}},
      {8, {0, 1, 2, 3, -4, -3, -2, -1}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(grid::wave_num(c.s), c.want);
  }
  const int n = g().nx;
  const std::vector<def::real> w = grid::wave_num(n);
  ASSERT_EQ(w.size(), std::size_t(n));
  for (int j = 0; j < n; ++j) {
    // Congruent to the position modulo n and within [−n/2, n/2).
    const int k = int(w[std::size_t(j)]);
    EXPECT_EQ(def::real(k), w[std::size_t(j)]);
    EXPECT_EQ(((k % n) + n) % n, j);
    EXPECT_TRUE(k >= -n / 2 && k < n / 2) << j;
  }
}

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// Coefficients at chosen modes, each looked up on the process that holds its
// global row ky mod n; zeros compare equal whatever their sign. Modes of
// |kx| or |ky| beyond the grid are left out; the viscous factors listed are
// those of n = 512 (s = n²/4 and n²/2 at the Nyquist modes).
TEST_F(Initialization, CoefficientsAtListedModes) {
  const int n = g().nx, h = n / 2;
  struct Case {
    const char* name;
    int kx, ky;
    def::real k2, p1, p2, p3;
    def::real d;  // NaN: not listed
  };
  const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
  const bool default_n = n == 512;
  // 16/25, 12/25 and 9/25 rounded once (in single 0x3F23D70A, 0x3EF5C28F, 0x3EB851EC).
  const def::real p64 = def::real(16) / 25, p48 = def::real(12) / 25, p36 = def::real(9) / 25;
  // The factors listed are the single build's bit patterns.
  const bool listed_d = default_n && !def::double_precision;
  const def::real hh = def::real(h) * def::real(h);
  const Case cases[] = {
      {"zero mode", 0, 0, 0, 0, 0, 0, 1.0f},
      {"kx=0 ky=-n/2", 0, -h, hh, 1, 0, 0, listed_d ? from_bits(0x3F721738) : nan},
      {"corner kx=ky=-n/2", -h, -h, 2 * hh, 0.5f, -0.5f, 0.5f,
       listed_d ? from_bits(0x3F64EAC9) : nan},
      {"kx=3 ky=4", 3, 4, 25, p64, -p48, p36, nan},
      {"kx=-3 ky=4", -3, 4, 25, p64, p48, p36, nan},
      {"kx=3 ky=-4", 3, -4, 25, p64, p48, p36, nan},
      {"kx=-3 ky=-4", -3, -4, 25, p64, -p48, p36, nan},
      {"kx=7 ky=0", 7, 0, 49, 0, 0, 1, nan},
      {"kx=0 ky=5", 0, 5, 25, 1, 0, 0, nan},
  };
  const coeffs::Coefficients& c = s_->c;
  bool ok = true;
  int found = 0;
  for (const Case& k : cases) {
    if (k.kx < -h || k.kx >= h || k.ky < -h || k.ky >= h) continue;
    const int row = (k.ky + n) % n;  // global
    if (row / g().nrows != g().rank) continue;
    ++found;
    SCOPED_TRACE(k.name);
    const int m = (row - g().global_row(0)) * n + (k.kx + n) % n;
    ASSERT_EQ(kx_of(m), k.kx);
    ASSERT_EQ(ky_of(m), k.ky);
    const bool here = c.ik[m] == cplx(0, def::real(k.kx)) && c.il[m] == cplx(0, def::real(k.ky)) &&
                      c.k2[m] == k.k2 && c.p1[m] == k.p1 && c.p2[m] == k.p2 && c.p3[m] == k.p3 &&
                      (std::isnan(k.d) || c.d[m] == k.d);
    EXPECT_TRUE(here) << "ik " << c.ik[m] << " il " << c.il[m] << " k2 " << c.k2[m] << " p1 "
                      << c.p1[m] << " p2 " << c.p2[m] << " p3 " << c.p3[m] << " d 0x" << std::hex
                      << fields::bits(c.d[m]);
    ok = ok && here;
  }
  // Every listed mode is found on exactly one process.
  int listed = 0;
  for (const Case& k : cases) listed += k.kx >= -h && k.kx < h && k.ky >= -h && k.ky < h;
  int found_all = 0;
  MPI_Allreduce(&found, &found_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(found_all, listed);
  EXPECT_TRUE(mpi_test::all_ranks(ok && found_all == listed));
}

// Every position against the wavenumbers of its index: the derivative factors,
// k², and the projection coefficients as correctly rounded quotients (exact
// integers divided once; the double quotient rounds to the same float), the
// viscous factor against (1 − c·s)/(1 + c·s) in double.
TEST_F(Initialization, CoefficientsOverTheWholeBlock) {
  const coeffs::Coefficients& co = s_->c;
  const double c = double(settings::Settings{}.cn_coefficient());
  int bad = 0;
  double d_err = 0.0;
  for (int m = 0; m < g().bs; ++m) {
    const int kx = kx_of(m), ky = ky_of(m);
    const int s = kx * kx + ky * ky;
    const bool zero_mode = s == 0;
    const def::real p1 = zero_mode ? 0.0f : def::real(double(ky * ky) / s);
    const def::real p2 = zero_mode ? 0.0f : -def::real(double(kx * ky) / s);
    const def::real p3 = zero_mode ? 0.0f : def::real(double(kx * kx) / s);
    const bool here = co.ik[m] == cplx(0, def::real(kx)) && co.il[m] == cplx(0, def::real(ky)) &&
                      co.k2[m] == def::real(s) && co.p1[m] == p1 && co.p2[m] == p2 && co.p3[m] == p3;
    if (!here && bad++ < 5) {
      ADD_FAILURE() << "position " << m << " (kx " << kx << ", ky " << ky << "): ik " << co.ik[m]
                    << " il " << co.il[m] << " k2 " << co.k2[m] << " p " << co.p1[m] << ' '
                    << co.p2[m] << ' ' << co.p3[m];
    }
    const double want = (1.0 - c * s) / (1.0 + c * s);
    d_err = worse(d_err, std::abs(double(co.d[m]) - want) / want);
  }
  // Only the root holds the zero mode, and there d is exactly 1.
  const bool zero_mode_here = g().holds_zero_mode();
  if (zero_mode_here) {
    EXPECT_EQ(co.d[0], 1.0f);
  }
  EXPECT_LE(d_err, tol::init_visc_rel);
  EXPECT_TRUE(mpi_test::all_ranks(bad == 0 && d_err <= tol::init_visc_rel &&
                                  (!zero_mode_here || co.d[0] == 1.0f)));
}

// The viscous factor follows the coefficient it is built with: another visc
// gives (1 − s·visc)/(1 + s·visc) with that visc, the other blocks unchanged.
TEST(Coefficients, ViscousFactorOfTheGivenCoefficient) {
  const def::real visc = 1e-3f;
  const coeffs::Coefficients c(g(), visc);
  const coeffs::Coefficients& dflt = fields::coef();
  bool ok = true;
  for (int m = 0; m < g().bs; ++m) {
    const def::real t = c.k2[m] * visc;
    ok = ok && c.d[m] == (1.0f - t) / (1.0f + t) && c.k2[m] == dflt.k2[m] &&
         c.p2[m] == dflt.p2[m] && fields::same_bits(c.ik[m], dflt.ik[m]);
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Every position written (no marker left), values in [−1, 1) with +0
// imaginary parts, spread over the whole interval.
TEST_F(Initialization, RandomVelocityInRangeWithZeroImaginaryParts) {
  def::real lo = 1.0f, hi = -1.0f;
  double sum = 0.0;
  bool in_range = true, real = true, distinct = false;
  for (int m = 0; m < g().bs; ++m) {
    for (const cplx z : {s_->u[m], s_->v[m]}) {
      in_range = in_range && z.real() >= -1.0f && z.real() < 1.0f;
      real = real && z.imag() == 0.0f && !std::signbit(z.imag());
      lo = std::min(lo, z.real());
      hi = std::max(hi, z.real());
      sum += z.real();
    }
    distinct = distinct || s_->u[m] != s_->v[m];
  }
  // N = 2·bs uniform draws: each extreme lies within 40/N of ±1 but for a
  // chance of e^-20, and the mean within six standard deviations, 6/sqrt(3N), of 0.
  const double draws = 2.0 * g().bs;
  const double edge = 40.0 / draws, spread = 6.0 / std::sqrt(3.0 * draws);
  const double mean = sum / draws;
  const bool spread_ok = lo < -1.0 + edge && hi > 1.0 - edge && std::abs(mean) < spread;
  EXPECT_TRUE(in_range);
  EXPECT_TRUE(real);
  EXPECT_TRUE(distinct);
  EXPECT_TRUE(spread_ok) << "min " << lo << " max " << hi << " mean " << mean;
  EXPECT_TRUE(mpi_test::all_ranks(in_range && real && distinct && spread_ok));
}

// The field is the documented stream: seed_seq over the 12 entries
// rank·86345 + 23456, mt19937, r = (x >> 8)·2^-24, drawn u(m), v(m) in turn.
TEST_F(Initialization, RandomVelocityFollowsTheSeededStream) {
  std::vector<int> seed(12, g().rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  bool ok = true;
  for (int m = 0; m < g().bs && ok; ++m) {
    const def::real r1 = def::real(std::uint32_t(gen()) >> 8) / 16777216.0f;
    const def::real r2 = def::real(std::uint32_t(gen()) >> 8) / 16777216.0f;
    ok = s_->u[m].real() == 2.0f * r1 - 1.0f && s_->v[m].real() == 2.0f * r2 - 1.0f;
    if (!ok) ADD_FAILURE() << "position " << m << ": u " << s_->u[m] << " v " << s_->v[m];
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

TEST_F(Initialization, ReproducibleAndDifferentPerProcess) {
  Initial again;
  build(again);
  bool same = true;
  for (int m = 0; m < g().bs; ++m)
    same = same && fields::same_bits(s_->u[m], again.u[m]) &&
           fields::same_bits(s_->v[m], again.v[m]);
  EXPECT_TRUE(same);
  // The processes are seeded differently, so their first values differ.
  def::real first[2] = {s_->u[0].real(), s_->v[0].real()};
  std::vector<def::real> all(2 * std::size_t(g().nproc));
  MPI_Allgather(first, 2, collective::type<def::real>(), all.data(), 2, collective::type<def::real>(),
                MPI_COMM_WORLD);
  bool differ = true;
  for (int p = 1; p < g().nproc; ++p)
    differ = differ && (all[2 * p] != all[0] || all[2 * p + 1] != all[1]);
  EXPECT_TRUE(differ);
  EXPECT_TRUE(mpi_test::all_ranks(same && differ));
}

// The shaped initial spectrum: u(k) times ½|k|⁴·exp(−π|k|²/16), zero at the
// zero mode and, in single precision through underflow of the exponential,
// at every |k|² ≥ 600.
TEST_F(Initialization, ShapedSpectrum) {
  Block u = fields::block(), v = fields::block();
  for (int m = 0; m < g().bs; ++m) {
    u[m] = {1.0f, -0.5f};
    v[m] = {-2.0f, 0.25f};
  }
  init::shape_spectrum(u, v, s_->c.k2);
  bool zero_where_due = true, close = true;
  double worst = 0;
  for (int m = 0; m < g().bs; ++m) {
    const double k2 = s_->c.k2[m];
    const double f = 0.5 * k2 * k2 * std::exp(-3.14159265358979 * k2 / 16);
    if (k2 == 0 || (!def::double_precision && k2 >= 600)) {
      zero_where_due = zero_where_due && u[m] == cplx{} && v[m] == cplx{};
      continue;
    }
    const double eu = worse(std::abs(u[m].real() - f), std::abs(u[m].imag() + 0.5 * f));
    const double ev = worse(std::abs(v[m].real() + 2 * f), std::abs(v[m].imag() - 0.25 * f));
    const double e = worse(eu, ev);
    worst = worse(worst, e / (f + 1e-30));
  }
  close = worst < tol::shape_rel;
  EXPECT_TRUE(zero_where_due);
  EXPECT_LT(worst, tol::shape_rel);
  EXPECT_TRUE(mpi_test::all_ranks(zero_where_due && close));
}

// The start-up of a run on the test grid: the velocity is the random field
// brought into the spectral layout, shaped and projected, bit for bit the
// separate steps; the forcing, the eddy viscosity and every history block
// stay zero, and no step is taken yet.
TEST(InitialField, ShapedProjectedRandomFieldAndEverythingElseZero) {
  settings::Settings s;
  s.n = g().nx;
  s.nproc = g().nproc;
  auto r = std::make_unique<run::Run>(s, g());
  r->transforms.init_fftw_plans();
  r->initial_field();
  r->transforms.dest_fftw_plans();

  Block u = fields::block(), v = fields::block();
  init::random_field(g(), u, v);
  fields::to_spectral(u);
  fields::to_spectral(v);
  const coeffs::Coefficients& c = fields::coef();
  init::shape_spectrum(u, v, c.k2);
  press::pressure_proj(u, v, c.p1, c.p2, c.p3);

  bool same = true, zero = true, nonzero = false;
  const state::State& st = r->st;
  std::vector<const Block*> others{&r->force.fx, &r->force.fy};
  for (const state::Named& h : st.history()) others.push_back(&h.block);
  EXPECT_FALSE(st.history().empty()) << "the time scheme declared no history";
  for (int m = 0; m < g().bs; ++m) {
    same = same && fields::same_bits(st.field(0)[m], u[m]) && fields::same_bits(st.field(1)[m], v[m]);
    nonzero = nonzero || st.field(0)[m] != cplx{};
    for (const Block* b : others) zero = zero && (*b)[m] == cplx{};
  }
  EXPECT_TRUE(same) << "the velocity differs from the separate steps";
  EXPECT_TRUE(zero) << "a block other than the velocity is not zero";
  EXPECT_EQ(st.clock.tt, 0);
  EXPECT_TRUE(mpi_test::all_ranks(same && zero && st.clock.tt == 0));
  // The shaped spectrum is not zero: the low modes hold energy.
  int any = nonzero ? 1 : 0, any_all = 0;
  MPI_Allreduce(&any, &any_all, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(any_all, 1);
}

}  // namespace
