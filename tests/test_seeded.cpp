// The seeded initial field: each mode a function of the seed and its
// wavenumber only, Hermitian, divergence-free, of the prescribed energy, and
// real in physical space on any grid and process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "fields.hpp"
#include "mpi_test.hpp"
#include "physics/seeded.hpp"

using namespace vortane;

namespace {

using block::Block;

constexpr std::uint64_t seeds[] = {0, 7, 0xffffffffffffffffu};

// c(−k) = conj c(k), k·c(k) = 0 to rounding, zero at k = 0 and beyond kmax,
// every mode within |k| ≤ kmax set; another seed gives other values.
TEST(Seeded, ModesAreHermitianDivergenceFreeAndLimitedToLowWavenumbers) {
  const int reach = seeded::kmax + 2;
  for (std::uint64_t seed : seeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    int set = 0, differ = 0;
    for (int ky = -reach; ky <= reach; ++ky)
      for (int kx = -reach; kx <= reach; ++kx) {
        const seeded::Mode m = seeded::mode(seed, kx, ky), c = seeded::mode(seed, -kx, -ky);
        EXPECT_EQ(m.ur, c.ur);
        EXPECT_EQ(m.ui, -c.ui);
        EXPECT_EQ(m.vr, c.vr);
        EXPECT_EQ(m.vi, -c.vi);
        const double size = std::hypot(m.ur, m.ui, std::hypot(m.vr, m.vi));
        const bool inside = kx * kx + ky * ky <= seeded::kmax * seeded::kmax && (kx || ky);
        if (!inside) {
          EXPECT_EQ(size, 0.0) << "kx " << kx << " ky " << ky;
          continue;
        }
        ++set;
        const double k = std::hypot(double(kx), double(ky));
        EXPECT_LE(std::abs(kx * m.ur + ky * m.vr), 1e-12 * k * size);
        EXPECT_LE(std::abs(kx * m.ui + ky * m.vi), 1e-12 * k * size);
        const seeded::Mode o = seeded::mode(seed ^ 1, kx, ky);
        differ += o.ur != m.ur || o.vi != m.vi;
      }
    EXPECT_EQ(set, 440);  // lattice points 0 < |k| ≤ 12
    EXPECT_EQ(differ, set);
  }
}

// On the test grid: every value is n²·f·c(k) of its own wavenumber, so the
// field is the same whatever process holds it; the energy ½ Σ |û/n²|² over
// all processes is e0; the inverse transform is real to rounding.
TEST(Seeded, FieldOnTheGridHasTheEnergyAndIsReal) {
  const grid::Grid& g = fields::g();
  Block uh = fields::block(), vh = fields::block(), ur = fields::block(), vr = fields::block();
  const double n2 = double(g.nx) * g.nx;
  for (std::uint64_t seed : seeds)
    for (double e0 : {seeded::default_energy, 2.5}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", e0 " << e0);
      seeded::field(g, seed, e0, uh, vh);
      const double f = seeded::energy_factor(seed, e0, g.nx) * n2;
      bool placed = true;
      double e = 0;
      for (int m = 0; m < g.bs; ++m) {
        const seeded::Mode c = seeded::mode(seed, fields::kx_of(m), fields::ky_of(m));
        placed = placed && uh[m] == def::cplx(def::real(f * c.ur), def::real(f * c.ui)) &&
                 vh[m] == def::cplx(def::real(f * c.vr), def::real(f * c.vi));
        e += 0.5 * (std::norm(std::complex<double>(uh[m])) +
                    std::norm(std::complex<double>(vh[m]))) / (n2 * n2);
      }
      double total = 0;
      MPI_Allreduce(&e, &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_TRUE(mpi_test::all_ranks(placed));
      EXPECT_NEAR(total, e0, 1e-6 * e0);
      // Real parts up to the largest velocity, imaginary parts at rounding.
      fields::to_physical(uh, ur);
      fields::to_physical(vh, vr);
      double re = 0, im = 0;
      for (int m = 0; m < g.bs; ++m) {
        re = std::max({re, double(std::abs(ur[m].real())), double(std::abs(vr[m].real()))});
        im = std::max({im, double(std::abs(ur[m].imag())), double(std::abs(vr[m].imag()))});
      }
      double gre = 0, gim = 0;
      MPI_Allreduce(&re, &gre, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      MPI_Allreduce(&im, &gim, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      EXPECT_GT(gre, 0.1 * std::sqrt(e0));
      EXPECT_LE(gim, 1e-5 * gre);
    }
}

}  // namespace
