// The initial state: wavenumber order, the random velocity and the per-mode
// coefficients in the spectral layout.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "def.hpp"
#include "init.hpp"
#include "mpi_test.hpp"
#include "fields.hpp"
#include "tolerances.hpp"

namespace {

using def::cplx;
using fields::kx_of;
using fields::ky_of;

// One process's share of every block initialization writes, built once with
// markers in vt, fx and fy beforehand.
struct State {
  def::Block u, v, vt, fx, fy, ik, il;
  def::RealBlock k2, p1, p2, p3, d;
  void build() { init::initialization(u, v, vt, fx, fy, ik, il, k2, p1, p2, p3, d); }
};

const cplx marker{0.25f, -7.5f};

class Initialization : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new State;
    for (int m = 0; m < def::bs; ++m) s_->vt[m] = s_->fx[m] = s_->fy[m] = marker;
    s_->build();
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  static State* s_;
};
State* Initialization::s_ = nullptr;

TEST(WaveNum, FftOutputOrder) {
  struct Case {
    int s;
    std::vector<float> want;
  };
  const Case cases[] = {
      {4, {0, 1, -2, -1}},
      {5, {0, 1, -3, -2, -1}},
      {8, {0, 1, 2, 3, -4, -3, -2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(init::wave_num(c.s), c.want);
  }
  const std::vector<float> w = init::wave_num(def::n);
  ASSERT_EQ(w.size(), std::size_t(def::n));
  for (int j = 0; j < def::n; ++j) {
    // Congruent to the position modulo n and within [−n/2, n/2).
    const int k = int(w[std::size_t(j)]);
    EXPECT_EQ(float(k), w[std::size_t(j)]);
    EXPECT_EQ(((k % def::n) + def::n) % def::n, j);
    EXPECT_TRUE(k >= -def::n / 2 && k < def::n / 2) << j;
  }
}

#if VORTANE_N == 512 && VORTANE_NPROC == 2
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// Coefficients at chosen modes; zeros compare equal whatever their sign.
TEST_F(Initialization, CoefficientsAtListedModes) {
  struct Case {
    const char* name;
    int rank, row, col;
    float kx, ky, k2, p1, p2, p3;
    float d;  // NaN: not listed
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float p64 = from_bits(0x3F23D70A), p48 = from_bits(0x3EF5C28F), p36 = from_bits(0x3EB851EC);
  const Case cases[] = {
      {"zero mode", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f},
      {"kx=0 ky=-256", 1, 0, 0, 0, -256, 65536, 1, 0, 0, from_bits(0x3F721738)},
      {"corner kx=ky=-256", 1, 0, 256, -256, -256, 131072, 0.5f, -0.5f, 0.5f, from_bits(0x3F64EAC9)},
      {"kx=3 ky=4", 0, 4, 3, 3, 4, 25, p64, -p48, p36, nan},
      {"kx=-3 ky=4", 0, 4, 509, -3, 4, 25, p64, p48, p36, nan},
      {"kx=3 ky=-4", 1, 252, 3, 3, -4, 25, p64, p48, p36, nan},
      {"kx=-3 ky=-4", 1, 252, 509, -3, -4, 25, p64, -p48, p36, nan},
      {"kx=7 ky=0", 0, 0, 7, 7, 0, 49, 0, 0, 1, nan},
      {"kx=0 ky=5", 0, 5, 0, 0, 5, 25, 1, 0, 0, nan},
  };
  bool ok = true;
  for (const Case& c : cases) {
    if (c.rank != def::rank) continue;
    SCOPED_TRACE(c.name);
    const int m = c.row * def::n + c.col;
    const bool here = s_->ik[m] == cplx(0, c.kx) && s_->il[m] == cplx(0, c.ky) &&
                      s_->k2[m] == c.k2 && s_->p1[m] == c.p1 && s_->p2[m] == c.p2 &&
                      s_->p3[m] == c.p3 && (std::isnan(c.d) || s_->d[m] == c.d);
    EXPECT_TRUE(here) << "ik " << s_->ik[m] << " il " << s_->il[m] << " k2 " << s_->k2[m]
                      << " p1 " << s_->p1[m] << " p2 " << s_->p2[m] << " p3 " << s_->p3[m]
                      << " d 0x" << std::hex << std::bit_cast<std::uint32_t>(s_->d[m]);
    ok = ok && here;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}
#endif

// Every position against the wavenumbers of its index: the derivative factors,
// k², and the projection coefficients as correctly rounded quotients (exact
// integers divided once; the double quotient rounds to the same float), the
// viscous factor against (1 − c·s)/(1 + c·s) in double.
TEST_F(Initialization, CoefficientsOverTheWholeBlock) {
  const double c = double(def::visc);
  int bad = 0;
  double d_err = 0.0;
  for (int m = 0; m < def::bs; ++m) {
    const int kx = kx_of(m), ky = ky_of(m);
    const int s = kx * kx + ky * ky;
    const bool zero_mode = s == 0;
    const float p1 = zero_mode ? 0.0f : float(double(ky * ky) / s);
    const float p2 = zero_mode ? 0.0f : -float(double(kx * ky) / s);
    const float p3 = zero_mode ? 0.0f : float(double(kx * kx) / s);
    const bool here = s_->ik[m] == cplx(0, float(kx)) && s_->il[m] == cplx(0, float(ky)) &&
                      s_->k2[m] == float(s) && s_->p1[m] == p1 && s_->p2[m] == p2 &&
                      s_->p3[m] == p3;
    if (!here && bad++ < 5) {
      ADD_FAILURE() << "position " << m << " (kx " << kx << ", ky " << ky << "): ik " << s_->ik[m]
                    << " il " << s_->il[m] << " k2 " << s_->k2[m] << " p " << s_->p1[m] << ' '
                    << s_->p2[m] << ' ' << s_->p3[m];
    }
    const double want = (1.0 - c * s) / (1.0 + c * s);
    d_err = std::max(d_err, std::abs(double(s_->d[m]) - want) / want);
  }
  // Only the root holds the zero mode, and there d is exactly 1.
  const bool zero_mode_here = def::rank == def::root;
  if (zero_mode_here) {
    EXPECT_EQ(s_->d[0], 1.0f);
  }
  EXPECT_LE(d_err, tol::init_visc_rel);
  EXPECT_TRUE(mpi_test::all_ranks(bad == 0 && d_err <= tol::init_visc_rel &&
                                  (!zero_mode_here || s_->d[0] == 1.0f)));
}

TEST_F(Initialization, RandomVelocityInRangeWithZeroImaginaryParts) {
  float lo = 1.0f, hi = -1.0f;
  double sum = 0.0;
  bool in_range = true, real = true, distinct = false;
  for (int m = 0; m < def::bs; ++m) {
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
  const double draws = 2.0 * def::bs;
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
  std::vector<int> seed(12, def::rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  bool ok = true;
  for (int m = 0; m < def::bs && ok; ++m) {
    const float r1 = float(std::uint32_t(gen()) >> 8) / 16777216.0f;
    const float r2 = float(std::uint32_t(gen()) >> 8) / 16777216.0f;
    ok = s_->u[m].real() == 2.0f * r1 - 1.0f && s_->v[m].real() == 2.0f * r2 - 1.0f;
    if (!ok) ADD_FAILURE() << "position " << m << ": u " << s_->u[m] << " v " << s_->v[m];
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

TEST_F(Initialization, ReproducibleAndDifferentPerProcess) {
  State again;
  again.build();
  bool same = true;
  for (int m = 0; m < def::bs; ++m)
    same = same && fields::same_bits(s_->u[m], again.u[m]) && fields::same_bits(s_->v[m], again.v[m]);
  EXPECT_TRUE(same);
  // The processes are seeded differently, so their first values differ.
  float first[2] = {s_->u[0].real(), s_->v[0].real()};
  std::vector<float> all(2 * std::size_t(def::nproc));
  MPI_Allgather(first, 2, MPI_FLOAT, all.data(), 2, MPI_FLOAT, MPI_COMM_WORLD);
  bool differ = true;
  for (int p = 1; p < def::nproc; ++p) differ = differ && (all[2 * p] != all[0] || all[2 * p + 1] != all[1]);
  EXPECT_TRUE(differ);
  EXPECT_TRUE(mpi_test::all_ranks(same && differ));
}

TEST_F(Initialization, ClearsVtAndLeavesTheForcingAlone) {
  bool vt_zero = true, forcing_kept = true;
  for (int m = 0; m < def::bs; ++m) {
    vt_zero = vt_zero && s_->vt[m] == cplx{};
    forcing_kept = forcing_kept && s_->fx[m] == marker && s_->fy[m] == marker;
  }
  EXPECT_TRUE(vt_zero);
  EXPECT_TRUE(forcing_kept);
  EXPECT_TRUE(mpi_test::all_ranks(vt_zero && forcing_kept));
}

// The shaped initial spectrum: u(k) times ½|k|⁴·exp(−π|k|²/16), zero at the
// zero mode and, through underflow of the exponential, at every |k|² ≥ 600.
TEST_F(Initialization, ShapedSpectrum) {
  def::Block u, v;
  for (int m = 0; m < def::bs; ++m) {
    u[m] = {1.0f, -0.5f};
    v[m] = {-2.0f, 0.25f};
  }
  init::shape_spectrum(u, v, s_->k2);
  bool zero_where_due = true, close = true;
  double worst = 0;
  for (int m = 0; m < def::bs; ++m) {
    const double k2 = s_->k2[m];
    const double g = 0.5 * k2 * k2 * std::exp(-3.14159265358979 * k2 / 16);
    if (k2 == 0 || k2 >= 600) {
      zero_where_due = zero_where_due && u[m] == cplx{} && v[m] == cplx{};
      continue;
    }
    const double e = std::max({std::abs(u[m].real() - g), std::abs(u[m].imag() + 0.5 * g),
                               std::abs(v[m].real() + 2 * g), std::abs(v[m].imag() - 0.25 * g)});
    worst = std::max(worst, e / (g + 1e-30));
  }
  close = worst < tol::shape_rel;
  EXPECT_TRUE(zero_where_due);
  EXPECT_LT(worst, tol::shape_rel);
  EXPECT_TRUE(mpi_test::all_ranks(zero_where_due && close));
}

}  // namespace
