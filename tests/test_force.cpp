// The forces written into the forcing blocks: the Kolmogorov sine and the
// ring, looked at in physical space, where their properties are plain; the
// forcing registry, its sources and their injection formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include <mpi.h>

#include "core/collective.hpp"
#include "fields.hpp"
#include "physics/force.hpp"
#include "physics/forcing/forcing.hpp"
#include "mpi_test.hpp"
#include "tolerances.hpp"

using namespace vortane;

namespace {

using block::Block;
using fields::zd;

const grid::Grid& g() { return fields::g(); }

using collective::max;
using collective::sum;

double sq(def::cplx z) { return double(z.real()) * z.real() + double(z.imag()) * z.imag(); }

TEST(Kolmogorov, IsTheSineOfKfYInPhysicalSpace) {
  for (const int kf : {1, 3, g().nx / 4}) {
    SCOPED_TRACE(kf);
    Block fx = fields::block(), fy = fields::block(), rx = fields::block(),
          ry = fields::block();
    force::kolmogorov(g(), 1.5f, kf, fx, fy);
    fields::to_physical(fx, rx);
    fields::to_physical(fy, ry);
    const double ex = fields::max_error(rx, [kf](double, double y) {
      return zd(1.5 * std::sin(kf * y), 0.0);
    });
    const double ey = fields::max_error(ry, [](double, double) { return zd(0.0, 0.0); });
    EXPECT_TRUE(mpi_test::all_ranks(ex <= tol::force_rel * 1.5 && ey == 0.0)) << ex << " " << ey;
  }
}

// On any band: only the band's modes are set, the field is real and
// divergence-free, its mean square 2·eps/dt, and it changes every step but
// is the same for the same step and seed.
TEST(Ring, RealDivergenceFreeOfPrescribedMeanSquareRenewedEveryStep) {
  struct Case {
    def::real kf, width;
  };
  const def::real top = def::real(g().nx / 2 - 3);
  for (const Case c : {Case{4, 1}, Case{6.5f, 2}, Case{top, 3}}) {
    SCOPED_TRACE(c.kf);
    const def::real eps = 0.3f, dt = 0.002f;
    const force::Ring ring(g(), c.kf, c.width, eps, dt, 7);
    Block fx = fields::block(), fy = fields::block();
    ring.write(5, fx, fy);
    double f2 = 0, div = 0, size = 0;
    int set = 0, outside = 0;
    for (int m = 0; m < g().bs; ++m) {
      const double kx = fields::kx_of(m), ky = fields::ky_of(m), k = std::hypot(kx, ky);
      const bool in = k > 0 && std::fabs(k - c.kf) <= 0.5 * c.width;
      const double a = sq(fx[m]) + sq(fy[m]);
      set += a > 0;
      outside += !in && a != 0;
      f2 += a;
      div = std::max(div, std::abs(kx * zd(fx[m].real(), fx[m].imag()) +
                                   ky * zd(fy[m].real(), fy[m].imag())));
      size = std::max(size, k * std::sqrt(a));
    }
    const double n4 = std::pow(double(g().nx), 4);
    const double ms = sum(f2) / n4, want = 2.0 * eps / dt;
    EXPECT_EQ(int(sum(set)), ring.modes());
    EXPECT_EQ(int(sum(outside)), 0);
    EXPECT_LE(max(div), tol::force_rel * max(size));
    EXPECT_NEAR(ms / want, 1.0, tol::force_rel);

    // Real: the imaginary parts in physical space vanish to rounding.
    Block rx = fields::block(), ry = fields::block();
    fields::to_physical(fx, rx);
    fields::to_physical(fy, ry);
    double re = 0, im = 0;
    for (int m = 0; m < g().bs; ++m) {
      re = std::max({re, double(std::fabs(rx[m].real())), double(std::fabs(ry[m].real()))});
      im = std::max({im, double(std::fabs(rx[m].imag())), double(std::fabs(ry[m].imag()))});
    }
    EXPECT_LE(max(im), tol::force_rel * max(re));

    // The next step's force differs at every band mode; the same step and
    // seed give the same bits, another seed another force.
    Block nx = fields::block(), ny = fields::block(), sx = fields::block(),
          sy = fields::block();
    ring.write(6, nx, ny);
    force::Ring(g(), c.kf, c.width, eps, dt, 8).write(5, sx, sy);
    int same_next = 0, same_seed = 0, changed = 0;
    Block ax = fields::block(), ay = fields::block();
    ring.write(5, ax, ay);
    for (int m = 0; m < g().bs; ++m) {
      if (sq(fx[m]) + sq(fy[m]) == 0) continue;
      same_next += fields::same_bits(fx[m], nx[m]) && fields::same_bits(fy[m], ny[m]);
      same_seed += fields::same_bits(fx[m], sx[m]) && fields::same_bits(fy[m], sy[m]);
      changed += !fields::same_bits(fx[m], ax[m]) || !fields::same_bits(fy[m], ay[m]);
    }
    EXPECT_EQ(int(sum(same_next)), 0);
    EXPECT_EQ(int(sum(same_seed)), 0);
    EXPECT_EQ(int(sum(changed)), 0);
  }
}

// On a rectangle of 4π × π the band is one of |k| = |(i/2, 2j)|: the modes
// set are those a count over every index pair finds in the band, the force
// is divergence-free in those wavenumbers and of mean square 2·eps/dt.
TEST(Ring, OnARectangleTheBandIsOfTheSidesWavenumbers) {
  const int nx = 128, ny = 64;
  const grid::Grid r = grid::make(nx, ny, 4 * def::pi, def::pi, g().nproc, g().rank);
  const float kf = 6, width = 2, eps = 0.3f, dt = 0.002f;
  auto k_of = [](int i, int j) { return std::hypot(0.5 * i, 2.0 * j); };
  auto in_band = [&](double k) { return k > 0 && std::fabs(k - kf) <= 0.5 * width; };
  int want = 0;
  for (int j = -ny / 2; j < ny / 2; ++j)
    for (int i = -nx / 2; i < nx / 2; ++i) want += in_band(k_of(i, j));
  const force::Ring ring(r, kf, width, eps, dt, 7);
  EXPECT_EQ(ring.modes(), want);
  EXPECT_GT(want, 40);  // ky = 0, ±2, ±4, ±6 of the band: a ring, not a line
  Block fx = grid::make_block(r), fy = grid::make_block(r);
  ring.write(3, fx, fy);
  double f2 = 0, div = 0, size = 0;
  int set = 0, outside = 0;
  for (int m = 0; m < r.bs; ++m) {
    // The indices of position m: FFT order along the row (kx) and the rows (ky).
    const int row = r.global_row(m / nx);
    const int ii = m % nx < nx / 2 ? m % nx : m % nx - nx, j = row < ny / 2 ? row : row - ny;
    const double kx = 0.5 * ii, ky = 2.0 * j;
    const double a = sq(fx[m]) + sq(fy[m]);
    set += a > 0;
    outside += !in_band(k_of(ii, j)) && a != 0;
    f2 += a;
    div = std::max(div, std::abs(kx * zd(fx[m].real(), fx[m].imag()) +
                                 ky * zd(fy[m].real(), fy[m].imag())));
    size = std::max(size, std::hypot(kx, ky) * std::sqrt(a));
  }
  const double n4 = std::pow(double(nx) * double(ny), 2);
  EXPECT_EQ(int(sum(set)), want);
  EXPECT_EQ(int(sum(outside)), 0);
  EXPECT_LE(max(div), tol::force_rel * max(size));
  EXPECT_NEAR(sum(f2) / n4 / (2.0 * eps / dt), 1.0, tol::force_rel);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace

namespace {

bool same(const Block& a, const Block& b) {
  for (int m = 0; m < a.size(); ++m)
    if (!fields::same_bits(a[m], b[m])) return false;
  return true;
}

// Every forcing of the settings has its registry entry under its option
// name; its source writes the force of its formula (the steady force once,
// the renewed one for the step it is given) and nothing for "none"; its
// injection formula is the work ⟨u·f⟩ of a steady force, ½·dt·⟨|f|²⟩ for
// the ring (white in time) and zero without a force.
TEST(Forcing, EachEntryWritesItsForceAndInjectsByItsFormula) {
  using settings::ForcingType;
  struct Case {
    ForcingType type;
    double injection;  // of uf = 3, ff = 5, dt = 0.25
  };
  const Case cases[] = {{ForcingType::none, 0.0},
                        {ForcingType::kolmogorov, 3.0},
                        {ForcingType::ring, 0.5 * 0.25 * 5.0}};
  bool ok = true;
  for (const Case& c : cases) {
    settings::Settings s;
    s.n = g().nx;
    s.forcing = c.type;
    const forcing::Entry& e = forcing::find(c.type);
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.name, settings::forcing_name(c.type));
    EXPECT_EQ(e.injection(3.0, 5.0, 0.25), c.injection);
    const auto src = e.make(g(), s);
    Block fx = fields::block(), fy = fields::block(), wx = fields::block(), wy = fields::block();
    src->steady(fx, fy);
    src->renew(9, fx, fy);
    if (c.type == ForcingType::kolmogorov)
      force::kolmogorov(g(), s.forcing_amplitude, int(s.forcing_kf), wx, wy);
    if (c.type == ForcingType::ring)
      force::Ring(g(), s.forcing_kf, s.forcing_band, s.forcing_eps, s.dt, s.forcing_seed)
          .write(9, wx, wy);
    const bool here = same(fx, wx) && same(fy, wy);
    EXPECT_TRUE(here);
    ok = ok && here;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
