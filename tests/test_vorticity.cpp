// The vorticity diagnostic against analytic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "core/def.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "tolerances.hpp"
#include "physics/vorticity.hpp"

using namespace vortane;

namespace {

using block::Block;
using fields::zd;

class Vorticity : public testing::Test {
 protected:
  vorticity::Vorticity vort{fields::transforms()};
  Block uh = fields::block(), vh = fields::block(), omega = fields::block();
};

// u(x, y), v(x, y) sampled on the grid and brought into the spectral layout as
// the driver does; omega = ∂u/∂y − ∂v/∂x must come back in the natural
// physical layout, at the same grid points, imaginary parts included. omega
// holds NaNs beforehand: it is only written.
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
      {"u = i sin y, v = cos x gives i cos y + sin x",
       [](double, double y) { return zd(0, std::sin(y)); },
       [](double x, double) { return zd(std::cos(x)); },
       [](double x, double y) { return zd(std::sin(x), std::cos(y)); }},
  };
  Block uh0 = fields::block(), vh0 = fields::block();
  const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields::spectral_velocity(uh, vh, c.u, c.v);
    block::copy(uh, uh0);
    block::copy(vh, vh0);
    for (int m = 0; m < omega.size(); ++m) omega[m] = {nan, nan};
    vort.vorticity(uh, vh, omega, fields::coef().ik, fields::coef().il);
    // max_error passes over NaNs, so every value is checked to be finite too.
    const double err = fields::max_error(omega, c.omega);
    bool finite = true;
    for (int m = 0; m < omega.size(); ++m)
      finite = finite && std::isfinite(omega[m].real()) && std::isfinite(omega[m].imag());
    bool unchanged = true;
    for (int m = 0; m < uh.size(); ++m)
      unchanged = unchanged && fields::same_bits(uh[m], uh0[m]) && fields::same_bits(vh[m], vh0[m]);
    EXPECT_LE(err, tol::vort_abs);
    EXPECT_TRUE(finite);
    EXPECT_TRUE(unchanged);
    ok = ok && err <= tol::vort_abs && finite && unchanged;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
