// The coefficients of a run's settings: the default factor kept bit for bit,
// drag and hyperviscosity joining it, the dealiased derivative factors.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/coeffs.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "tolerances.hpp"

using namespace vortane;

namespace {

const grid::Grid& g() { return fields::g(); }

TEST(Coefficients, DefaultSettingsGiveTheFactorOfTheViscosityBitForBit) {
  const settings::Settings s;
  // One is built from the viscous coefficient alone, the other from whole settings with drag and
  // hyperviscosity left at their defaults.
  const coeffs::Coefficients a(g(), s.cn_coefficient()), b(g(), s);
  bool same = !b.ikd && !b.ild;
  for (int m = 0; m < g().bs; ++m) same = same && fields::bits(a.d[m]) == fields::bits(b.d[m]);
  EXPECT_TRUE(mpi_test::all_ranks(same));
  // Addresses are compared, so without dealiasing the accessor must return the plain array itself;
  // an equal copy would fail.
  EXPECT_EQ(&b.nl_ik(), &b.ik);
  EXPECT_EQ(&b.nl_il(), &b.il);
}

TEST(Coefficients, DragAndHyperviscosityAreFurtherRatesOfTheFactor) {
  settings::Settings s;
  s.drag = 0.3f;
  s.hyper_nu = 1e-9f;
  s.hyper_order = 3;
  const coeffs::Coefficients c(g(), s);
  double worst = 0;
  for (int m = 0; m < g().bs; ++m) {
    const double q = double(fields::kx_of(m)) * fields::kx_of(m) +
                     double(fields::ky_of(m)) * fields::ky_of(m);
    // The three factors of q match hyper_order = 3 and must change with it. At q = 0 only drag
    // acts: with dt 0.0025, t = 0.000375 and d is about 0.99925.
    const double t = 0.5 * double(s.dt) *
                     (q / double(s.re) + double(s.drag) + double(s.hyper_nu) * q * q * q);
    const double d = (1 - t) / (1 + t), e = std::fabs(c.d[m] - d);
    if (!(e <= worst)) worst = e;  // keeps a NaN
  }
  EXPECT_TRUE(mpi_test::all_ranks(worst <= tol::damping_abs)) << worst;
}

TEST(Coefficients, DealiasedFactorsVanishOutsideTheTwoThirdsBand) {
  settings::Settings s;
  s.n = g().nx;
  s.dealias = true;
  const coeffs::Coefficients c(g(), s);
  const int kmax = coeffs::dealias_kmax(g().nx);
  // Stops here if either is unset, since the loop dereferences both.
  ASSERT_TRUE(c.ikd && c.ild);
  // Pins kmax as the largest integer with 3 * kmax < nx: for nx = 512 it is 170, as 510 < 512 <=
  // 513.
  bool ok = 3 * kmax < g().nx && 3 * (kmax + 1) >= g().nx;
  for (int m = 0; m < g().bs; ++m) {
    const bool kept = std::abs(fields::kx_of(m)) <= kmax && std::abs(fields::ky_of(m)) <= kmax;
    const def::cplx zero{};
    // Compared by bits, so a dropped mode must hold +0 in both parts.
    ok = ok && fields::same_bits((*c.ikd)[m], kept ? c.ik[m] : zero) &&
         fields::same_bits((*c.ild)[m], kept ? c.il[m] : zero);
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
