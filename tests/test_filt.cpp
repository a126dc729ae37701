// Spectral filters on the spectral layout of every process: the Gaussian
// factor of every mode, and the sharp cut-off over the whole block.
#include <gtest/gtest.h>

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/def.hpp"
#include "fields.hpp"
#include "physics/filt.hpp"
#include "mpi_test.hpp"
#include "tolerances.hpp"

using namespace vortane;

namespace {

using block::Block;
using def::cplx;

using fields::kx_of;
using fields::ky_of;
using fields::same_bits;

const grid::Grid& g() { return fields::g(); }

// The larger of a and b, and NaN if either is: a NaN must fail the check
// that the largest error is small (std::max and fmax would pass over it).
double worse(double a, double b) { return a > b || std::isnan(a) ? a : b; }

// Position of the mode (kx, ky) in this process's block, or −1 if another
// process holds it.
int position(int kx, int ky) {
  const int n = g().nx;
  const int row = (ky + n) % n - g().global_row(0);
  if (row < 0 || row >= g().nrows) return -1;
  return row * n + (kx + n) % n;
}

using fields::bits;

class Filters : public testing::Test {
 protected:
  const Block& ik = fields::coef().ik;
  const Block& il = fields::coef().il;
  const def::real gc = filt::gc(g().dx);
  const def::real kc = filt::kc(g().nx);
  Block uh = fields::block(), vh = fields::block();
};

// The coefficients of the default grid, whatever the test grid is, and the
// cut-off wavenumber of several sizes.
TEST(FilterConstants, GaussianCoefficientIsTwiceDxSquared) {
  const def::real dx = grid::make(def::n, def::nproc, 0).dx;
  if (!def::double_precision) {
    EXPECT_EQ(bits(filt::gc(dx)), 0x399DE9E7u);  // the default job's
  }
  EXPECT_EQ(bits(filt::gc(dx)), bits((2.0f * dx) * dx));
  EXPECT_FLOAT_EQ(filt::gc(dx), 0.00030119644f);
  EXPECT_EQ(bits(filt::gc(g().dx)), bits(2.0f * (g().dx * g().dx)));
}

TEST(FilterConstants, CutOffWavenumberIsTheIntegerPartOfAThird) {
  struct Case {
    int n;
    def::real kc;
  };
  const Case cases[] = {{512, 170}, {64, 21}, {8, 2}, {96, 32}, {16384, 5461}};
  for (const Case& c : cases) EXPECT_EQ(filt::kc(c.n), c.kc) << "n = " << c.n;
}

// With uh = (1, −1) and vh = (−2, 4) every entry of uh becomes (G, −G) and vh
// (−2G, 4G) exactly, so the factor can be read off each mode.
TEST_F(Filters, GaussianFactorOfEveryMode) {
  for (int i = 0; i < uh.size(); ++i) {
    uh[i] = {1.0f, -1.0f};
    vh[i] = {-2.0f, 4.0f};
  }
  filt::gaussian(uh, vh, ik, il, gc);

  // The known factors of n = 512, each on the process that holds its mode.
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
    if (g().nx != 512 || i < 0) continue;
    SCOPED_TRACE(testing::Message() << "kx " << c.kx << ", ky " << c.ky << ", rank " << g().rank);
    EXPECT_NEAR(uh[i].real(), c.g, c.g * c.rel);
    listed = listed && std::abs(uh[i].real() - c.g) <= c.g * c.rel;
  }

  // Every mode against exp(−k²·C) in double, and the same factor on both
  // parts of both fields.
  double worst = 0.0;
  bool same_g = true;
  for (int i = 0; i < uh.size(); ++i) {
    const def::real g = uh[i].real();
    const double k2 = double(kx_of(i)) * kx_of(i) + double(ky_of(i)) * ky_of(i);
    const double want = std::exp(-k2 * double(gc));
    worst = worse(worst, std::abs(g - want) / want);
    same_g = same_g && same_bits(uh[i], {g, -g}) && same_bits(vh[i], {-2.0f * g, 4.0f * g});
  }
  EXPECT_LE(worst, tol::gauss_factor_rel);
  EXPECT_TRUE(mpi_test::all_ranks(listed && same_g && worst <= tol::gauss_factor_rel));
}

TEST_F(Filters, GaussianTwiceIsTheSquareAndKeepsTheZeroMode) {
  for (int i = 0; i < uh.size(); ++i) {
    uh[i] = {1.0f, 1.0f};
    vh[i] = {1.0f, 1.0f};
  }
  filt::gaussian(uh, vh, ik, il, gc);
  Block once = fields::block();
  block::copy(uh, once);
  filt::gaussian(uh, vh, ik, il, gc);
  bool squared = true;
  for (int i = 0; i < uh.size(); ++i) {
    const def::real g = once[i].real();
    squared = squared && same_bits(uh[i], {g * g, g * g}) && same_bits(vh[i], uh[i]);
  }
  EXPECT_TRUE(mpi_test::all_ranks(squared));

  // An arbitrary value at kx = ky = 0 passes bit for bit.
  const cplx z0{-0.3f, 7.1f};
  if (fields::root()) uh[0] = vh[0] = z0;
  filt::gaussian(uh, vh, ik, il, gc);
  EXPECT_TRUE(
      mpi_test::all_ranks(!fields::root() || (same_bits(uh[0], z0) && same_bits(vh[0], z0))));
}

// Index-valued fields, with infinities and NaNs at some modes beyond the
// cut-off: afterwards each entry is either exactly zero in both parts of both
// fields (|kx| ≥ kc or |ky| ≥ kc) or bit for bit what it was.
TEST_F(Filters, CutOffOverTheWholeBlock) {
  const def::real inf = std::numeric_limits<def::real>::infinity();
  const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
  const int k_c = int(kc);
  auto fill = [&](int i) {
    const def::real x = def::real(g().rank * g().bs + i + 1);
    uh[i] = {x, -x};
    vh[i] = {0.5f * x, 3.0f};
    if (i % 1009 == 0 && (std::abs(kx_of(i)) >= k_c || std::abs(ky_of(i)) >= k_c)) {
      uh[i] = {nan, inf};
      vh[i] = {-inf, nan};
    }
  };
  for (int i = 0; i < uh.size(); ++i) fill(i);
  filt::cut_off(uh, vh, ik, il, kc);

  long kept = 0;
  bool right = true;
  for (int i = 0; i < uh.size(); ++i) {
    const bool remove = std::abs(kx_of(i)) >= k_c || std::abs(ky_of(i)) >= k_c;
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
  EXPECT_EQ(kept_all, long(2 * k_c - 1) * (2 * k_c - 1));

  // The boundary modes by name, on the process that holds each.
  for (int i = 0; i < uh.size(); ++i) fill(i);
  filt::cut_off(uh, vh, ik, il, kc);
  struct Case {
    int kx, ky;
    bool kept;
  };
  const int h = g().nx / 2, c1 = k_c - 1;  // 169, 170 and 256 for n = 512
  const Case cases[] = {{c1, c1, true},   {-c1, -c1, true},  {c1, -c1, true}, {-c1, c1, true},
                        {k_c, 0, false},  {0, k_c, false},   {-k_c, 5, false}, {3, -k_c, false},
                        {-h, -h, false},  {-h, 0, false},    {0, 0, true}};
  bool named = true;
  int found = 0;
  for (const Case& c : cases) {
    const int i = position(c.kx, c.ky);
    if (i < 0) continue;
    ++found;
    const bool zero = same_bits(uh[i], 0.0f) && same_bits(vh[i], 0.0f);
    EXPECT_EQ(zero, !c.kept) << "kx " << c.kx << ", ky " << c.ky << ", rank " << g().rank;
    named = named && zero != c.kept;
  }
  int found_all = 0;
  MPI_Allreduce(&found, &found_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(found_all, int(std::size(cases)));
  EXPECT_TRUE(mpi_test::all_ranks(named && found_all == int(std::size(cases))));
}

}  // namespace
