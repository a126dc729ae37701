// Spectral filters on the spectral layout of both processes: the Gaussian
// factor of every mode, and the sharp cut-off over the whole block.
#include <gtest/gtest.h>

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "def.hpp"
#include "filt.hpp"
#include "init.hpp"
#include "mpi_test.hpp"
#include "fields.hpp"
#include "tolerances.hpp"

namespace {

using def::Block;
using def::cplx;
using def::n;

using fields::kx_of;
using fields::ky_of;
using fields::same_bits;

// Position of the mode (kx, ky) in this process's block, or −1 if another
// process holds it.
int position(int kx, int ky) {
  const int row = (ky + n) % n - def::rank * def::nrows;
  if (row < 0 || row >= def::nrows) return -1;
  return row * n + (kx + n) % n;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

class Filters : public testing::Test {
 protected:
  static void SetUpTestSuite() { fields::ensure_coefficients(); }
  const Block& ik = init::ik;
  const Block& il = init::il;
  Block uh, vh;
};

TEST(FilterConstants, GaussianCoefficientIsTwiceDxSquared) {
  if (n != 512) GTEST_SKIP() << "the bit pattern is that of n = 512";
  EXPECT_EQ(bits(filt::gc), 0x399DE9E7u);
  EXPECT_EQ(bits(filt::gc), bits((2.0f * def::dx) * def::dx));
  EXPECT_FLOAT_EQ(filt::gc, 0.00030119644f);
}

// With uh = (1, −1) and vh = (−2, 4) every entry of uh becomes (G, −G) and vh
// (−2G, 4G) exactly, so the factor can be read off each mode.
TEST_F(Filters, GaussianFactorOfEveryMode) {
  for (int i = 0; i < def::bs; ++i) {
    uh[i] = {1.0f, -1.0f};
    vh[i] = {-2.0f, 4.0f};
  }
  filt::gaussian(uh, vh, ik, il);

  // The known factors of n = 512, at modes on both processes.
  struct Case {
    int kx, ky;
    double g, rel;
  };
  const Case cases[] = {{0, 0, 1.0, 0.0},           {1, 0, 0.99969888, 1e-7},
                        {0, -1, 0.99969888, 1e-7},  {170, 0, 1.66e-4, 1e-2},
                        {0, -170, 1.66e-4, 1e-2},   {-256, -256, 7.16e-18, 1e-2},
                        {-256, 0, 2.68e-9, 1e-2}};
  bool listed = true;
  for (const Case& c : cases) {
    const int i = position(c.kx, c.ky);
    if (n != 512 || i < 0) continue;
    SCOPED_TRACE(testing::Message() << "kx " << c.kx << ", ky " << c.ky << ", rank " << def::rank);
    EXPECT_NEAR(uh[i].real(), c.g, c.g * c.rel);
    listed = listed && std::abs(uh[i].real() - c.g) <= c.g * c.rel;
  }

  // Every mode against exp(−k²·C) in double, and the same factor on both
  // parts of both fields.
  double worst = 0.0;
  bool same_g = true;
  for (int i = 0; i < def::bs; ++i) {
    const float g = uh[i].real();
    const double k2 = double(kx_of(i)) * kx_of(i) + double(ky_of(i)) * ky_of(i);
    const double want = std::exp(-k2 * double(filt::gc));
    worst = std::max(worst, std::abs(g - want) / want);
    same_g = same_g && same_bits(uh[i], {g, -g}) && same_bits(vh[i], {-2.0f * g, 4.0f * g});
  }
  EXPECT_LE(worst, tol::gauss_factor_rel);
  EXPECT_TRUE(mpi_test::all_ranks(listed && same_g && worst <= tol::gauss_factor_rel));
}

TEST_F(Filters, GaussianTwiceIsTheSquareAndKeepsTheZeroMode) {
  for (int i = 0; i < def::bs; ++i) {
    uh[i] = {1.0f, 1.0f};
    vh[i] = {1.0f, 1.0f};
  }
  filt::gaussian(uh, vh, ik, il);
  Block once;
  def::copy(uh, once);
  filt::gaussian(uh, vh, ik, il);
  bool squared = true;
  for (int i = 0; i < def::bs; ++i) {
    const float g = once[i].real();
    squared = squared && same_bits(uh[i], {g * g, g * g}) && same_bits(vh[i], uh[i]);
  }
  EXPECT_TRUE(mpi_test::all_ranks(squared));

  // An arbitrary value at kx = ky = 0 passes bit for bit.
  const cplx z0{-0.3f, 7.1f};
  if (def::rank == 0) uh[0] = vh[0] = z0;
  filt::gaussian(uh, vh, ik, il);
  EXPECT_TRUE(mpi_test::all_ranks(def::rank != 0 || (same_bits(uh[0], z0) && same_bits(vh[0], z0))));
}

// Index-valued fields, with infinities and NaNs at some modes beyond the
// cut-off: afterwards each entry is either exactly zero in both parts of both
// fields (|kx| ≥ kc or |ky| ≥ kc) or bit for bit what it was.
TEST_F(Filters, CutOffOverTheWholeBlock) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto fill = [&](int i) {
    const float g = float(def::rank * def::bs + i + 1);
    uh[i] = {g, -g};
    vh[i] = {0.5f * g, 3.0f};
    if (i % 1009 == 0 && (std::abs(kx_of(i)) >= 170 || std::abs(ky_of(i)) >= 170)) {
      uh[i] = {nan, inf};
      vh[i] = {-inf, nan};
    }
  };
  for (int i = 0; i < def::bs; ++i) fill(i);
  filt::cut_off(uh, vh, ik, il);

  const int kc = int(def::kc);
  long kept = 0;
  bool right = true;
  for (int i = 0; i < def::bs; ++i) {
    const bool remove = std::abs(kx_of(i)) >= kc || std::abs(ky_of(i)) >= kc;
    const cplx u = uh[i], v = vh[i];
    fill(i);
    if (remove)
      right = right && same_bits(u, 0.0f) && same_bits(v, 0.0f);
    else
      right = right && same_bits(u, uh[i]) && same_bits(v, vh[i]);
    kept += remove ? 0 : 1;
  }
  long kept_all = 0;
  MPI_Allreduce(&kept, &kept_all, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_TRUE(mpi_test::all_ranks(right));
  EXPECT_EQ(kept_all, long(2 * kc - 1) * (2 * kc - 1));

  // The boundary modes by name, on the process that holds each.
  for (int i = 0; i < def::bs; ++i) fill(i);
  filt::cut_off(uh, vh, ik, il);
  struct Case {
    int kx, ky;
    bool kept;
  };
  const int h = n / 2;  // 169, 170 and 256 for n = 512
  const Case cases[] = {{kc - 1, kc - 1, true},   {-(kc - 1), -(kc - 1), true},
                        {kc - 1, -(kc - 1), true}, {-(kc - 1), kc - 1, true},
                        {kc, 0, false},           {0, kc, false},
                        {-kc, 5, false},          {3, -kc, false},
                        {-h, -h, false},          {0, 0, true}};
  bool named = true;
  for (const Case& c : cases) {
    const int i = position(c.kx, c.ky);
    if (i < 0) continue;
    const bool zero = same_bits(uh[i], 0.0f) && same_bits(vh[i], 0.0f);
    EXPECT_EQ(zero, !c.kept) << "kx " << c.kx << ", ky " << c.ky << ", rank " << def::rank;
    named = named && zero != c.kept;
  }
  EXPECT_TRUE(mpi_test::all_ranks(named));
}

}  // namespace
