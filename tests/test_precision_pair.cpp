// The single and the double library linked into one program: the same seeded
// flow made and stepped by each, compared mode by mode.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fields.hpp"
#include "mpi_test.hpp"
#include "precision_pair.hpp"
#include "tolerances.hpp"

using namespace vortane;

// The double build's definitions of the same functions: precision_pair.cpp
// compiled against vortane_core_double. Declared here, after every header
// of the single build, so that no other name of the double build is seen.
namespace vortane {
inline namespace dp {
pair::Field pair_seeded_modes(int n, int nproc, int rank, std::uint64_t seed);
pair::Field pair_flow(const pair::Case& c, int n, int nproc, int rank);
}  // namespace dp
}  // namespace vortane

namespace {

double global_max(double x) {
  double m = 0;
  MPI_Allreduce(&x, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return m;
}

// The largest |a − b| over the largest |b|, over every process.
double relative_difference(const pair::Field& a, const pair::Field& b) {
  double d = 0, size = 0;
  for (std::size_t m = 0; m < a.size(); ++m) {
    d = std::max(d, std::abs(a[m] - b[m]));
    size = std::max(size, std::abs(b[m]));
  }
  return global_max(d) / global_max(size);
}

int n() { return fields::g().nx; }
int nproc() { return fields::g().nproc; }
int rank() { return fields::g().rank; }

// The seeded field is drawn, shaped and scaled in double and rounded once
// to the real type, so the single build's modes are the double build's
// rounded to float, every one of them, on every process.
TEST(PrecisionPair, SeededModesAreTheDoubleOnesRoundedToFloat) {
  const pair::Field s = sp::pair_seeded_modes(n(), nproc(), rank(), 7);
  const pair::Field d = dp::pair_seeded_modes(n(), nproc(), rank(), 7);
  ASSERT_EQ(s.size(), d.size());
  long long set = 0, wrong = 0, inexact = 0;
  // The double values rounded to float through float storage. Written
  // inline in the comparison, the rounding compared equal to the double
  // value itself at every mode in GCC 12's sanitizer build (-O3 with
  // -fsanitize=float-cast-overflow), though the same rounding printed apart
  // was a float: the test then failed on a right result.
  std::vector<float> re(s.size()), im(s.size());
  for (std::size_t m = 0; m < s.size(); ++m) {
    re[m] = float(d[m].real());
    im[m] = float(d[m].imag());
  }
  for (std::size_t m = 0; m < s.size(); ++m) {
    const std::complex<double> rounded(re[m], im[m]);
    if (d[m] != 0.0) ++set;
    if (s[m] != rounded) ++wrong;
    if (d[m] != rounded) ++inexact;
  }
  long long local[3] = {set, wrong, inexact}, total[3] = {};
  MPI_Allreduce(local, total, 3, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  // Every mode of |k| ≤ 12 is set (but the zero mode) on every grid of the
  // tests, and a double value of the draws is almost never a float.
  EXPECT_GT(total[0], 400);
  EXPECT_EQ(total[1], 0) << "modes of the single build not the double build's rounded";
  EXPECT_GT(total[2], total[0] / 2) << "the double build's modes are floats: not its own";
}

// Each run type and time scheme from the same seeded field: the single
// build follows the double one to its own rounding, grown over the steps.
// The difference is not zero (each library computes in its own real type),
// and far below what the steps changed.
TEST(PrecisionPair, EachSchemeFollowsTheDoubleBuild) {
  const pair::Case cases[] = {
      {"DNS, ab2-split", pair::Type::dns, "ab2-split", false, 20, 7},
      {"DNS, cnab2", pair::Type::dns, "cnab2", false, 20, 7},
      {"DNS, rk3", pair::Type::dns, "rk3", false, 20, 7},
      {"DNS, etdrk4", pair::Type::dns, "etdrk4", false, 20, 7},
      {"LES, ab2-split", pair::Type::les, "ab2-split", false, 20, 7},
      {"NONE dealiased, ab2-split", pair::Type::none, "ab2-split", true, 20, 7},
  };
  const pair::Field start = dp::pair_seeded_modes(n(), nproc(), rank(), 7);
  for (const pair::Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pair::Field s = sp::pair_flow(c, n(), nproc(), rank());
    const pair::Field d = dp::pair_flow(c, n(), nproc(), rank());
    ASSERT_EQ(s.size(), d.size());
    const double err = relative_difference(s, d);
    const double change = relative_difference(d, start);
    if (rank() == 0)
      std::printf("%s: single against double %.3e, change over the steps %.3e\n", c.name, err,
                  change);
    EXPECT_LT(err, tol::precision_pair);
    EXPECT_GT(err, 0.0) << "the two libraries gave the same bits";
    EXPECT_GT(change, 100 * tol::precision_pair);
  }
}

}  // namespace
