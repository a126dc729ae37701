// The linear part of the equation, mode by mode: the beta-plane's Rossby
// frequency β·kx/|k|² as the imaginary part of the rate at the right place
// of the spectral layout (kx along the row), none at the zero mode or on
// the Nyquist column, and the decay part untouched by it.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/coeffs.hpp"
#include "physics/equation.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace {

const grid::Grid& g() { return fields::g(); }

TEST(Linear, TheBetaTermIsTheRossbyFrequencyOfEachMode) {
  settings::Settings s;
  s.drag = 0.2f;
  const coeffs::Coefficients c(g(), s);
  struct Case {
    bool on;  // a decay part (DNS)
    double beta;
  };
  const Case cases[] = {{true, 0}, {true, 10}, {false, -3}, {false, 0}};
  bool ok = true;
  for (const Case& k : cases) {
    equation::Linear l;
    l.on = k.on;
    l.nu = 1.0 / double(s.re);
    l.mu = s.drag;
    l.beta = k.beta;
    l.k2 = &c.k2;
    l.ik = &c.ik;
    for (int m = 0; m < g().bs; ++m) {
      // The wavenumbers of mode m from the layout alone, as indices (on
      // the 2π square the wavenumbers themselves).
      const double kx = fields::kx_of(m), ky = fields::ky_of(m), q = kx * kx + ky * ky;
      // The Nyquist column is its own conjugate partner: a real field stays
      // real only if it turns without a frequency.
      const bool none = q == 0 || fields::kx_of(m) == -g().nx / 2;
      const double w = none ? 0.0 : k.beta * kx / q;
      const double decay = k.on ? -(q / double(s.re) + double(s.drag)) : 0.0;
      const std::complex<double> r = l.rate_at(m);
      ok = ok && std::fabs(r.imag() - w) <= 1e-12 * std::fabs(w) &&
           std::fabs(r.real() - decay) <= 1e-12 * std::fabs(decay);
    }
    EXPECT_TRUE(mpi_test::all_ranks(ok)) << "on " << k.on << ", beta " << k.beta;
  }
}

}  // namespace
