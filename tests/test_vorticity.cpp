// The vorticity diagnostic against analytic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "def.hpp"
#include "init.hpp"
#include "mpi_test.hpp"
#include "fields.hpp"
#include "tolerances.hpp"
#include "util.hpp"

namespace {

using def::Block;
using fields::zd;

class Vorticity : public testing::Test {
 protected:
  static void SetUpTestSuite() { fields::ensure_coefficients(); }
  Block uh, vh, omega;
};

// u(x, y), v(x, y) sampled on the grid and brought into the spectral layout as
// the driver does; omega = ∂u/∂y − ∂v/∂x must come back in the natural
// physical layout, at the same grid points.
TEST_F(Vorticity, AnalyticFields) {
  using Field = zd (*)(double, double);
  struct Case {
    const char* name;
    Field u, v, omega;
  };
  const Case cases[] = {
      {"u = sin y gives cos y", [](double, double y) { return zd(std::sin(y)); },
       [](double, double) { return zd(0); }, [](double, double y) { return zd(std::cos(y)); }},
      {"v = sin x gives -cos x", [](double, double) { return zd(0); },
       [](double x, double) { return zd(std::sin(x)); },
       [](double x, double) { return zd(-std::cos(x)); }},
      {"uniform flow gives zero", [](double, double) { return zd(0.7, 0.2); },
       [](double, double) { return zd(-0.4); }, [](double, double) { return zd(0); }},
      {"u = cos 2x sin 3y, v = sin(x - y)",
       [](double x, double y) { return zd(std::cos(2 * x) * std::sin(3 * y)); },
       [](double x, double y) { return zd(std::sin(x - y)); },
       [](double x, double y) { return zd(3 * std::cos(2 * x) * std::cos(3 * y) - std::cos(x - y)); }},
  };
  Block uh0, vh0;
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields::spectral_velocity(uh, vh, c.u, c.v);
    def::copy(uh, uh0);
    def::copy(vh, vh0);
    util::vorticity(uh, vh, omega, init::ik, init::il);
    const double err = fields::max_error(omega, c.omega);
    bool unchanged = true;
    for (int m = 0; m < def::bs; ++m)
      unchanged = unchanged && fields::same_bits(uh[m], uh0[m]) && fields::same_bits(vh[m], vh0[m]);
    EXPECT_LE(err, tol::vort_abs);
    EXPECT_TRUE(unchanged);
    ok = ok && err <= tol::vort_abs && unchanged;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
