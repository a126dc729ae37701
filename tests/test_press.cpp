// The projection onto divergence-free fields, mode by mode.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>

#include <mpi.h>

#include "core/def.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "tolerances.hpp"

using namespace vortane;

namespace {

using block::Block;
using def::cplx;
using fields::zd;

const grid::Grid& g() { return fields::g(); }

// The larger of a and b, and NaN if either is: a NaN must fail the check
// that the largest error is small (std::max and fmax would pass over it).
double worse(double a, double b) { return a > b || std::isnan(a) ? a : b; }

zd wide(cplx z) { return {z.real(), z.imag()}; }

// (I − k kᵀ/|k|²)·(u, v) in double; zero at the zero mode.
void reference(int kx, int ky, zd u, zd v, zd& pu, zd& pv) {
  const double s = double(kx) * kx + double(ky) * ky;
  if (s == 0) {
    pu = pv = 0.0;
    return;
  }
  pu = (double(ky) * ky / s) * u - (double(kx) * ky / s) * v;
  pv = -(double(kx) * ky / s) * u + (double(kx) * kx / s) * v;
}

// Local position of the mode (kx, ky), −n/2 ≤ kx, ky < n/2, on the process
// that holds its global row ky mod n; −1 on every other process.
int position(int kx, int ky) {
  const int n = g().nx;
  const int row = (ky + n) % n - g().global_row(0);
  if (row < 0 || row >= g().nrows) return -1;
  return row * n + (kx + n) % n;
}

class Projection : public testing::Test {
 protected:
  void project() {
    const coeffs::Coefficients& c = fields::coef();
    press::pressure_proj(uh, vh, c.p1, c.p2, c.p3);
  }
  Block uh = fields::block(), vh = fields::block();
};

// One mode set on its process, every other position zero. Exact cases compare
// bits; the others compare with the double reference relative to |(uh, vh)|.
// The Nyquist modes are those of the test grid; modes beyond it are left out.
TEST_F(Projection, SingleModes) {
  struct Case {
    const char* name;
    int kx, ky;
    cplx u, v, want_u, want_v;
    bool exact;
  };
  const int h = g().nx / 2;
  const cplx s{0.7f, -1.3f};
  // 16/25 and −12/25 rounded once (in single the bits 0x3F23D70A, 0xBEF5C28F).
  const def::real p64 = def::real(16) / def::real(25), m48 = -(def::real(12) / def::real(25));
  const Case cases[] = {
      {"zero mode becomes zero", 0, 0, {3, -2}, {1.5f, 7}, {0, 0}, {0, 0}, true},
      {"kx=0 ky=-n/2: vh removed", 0, -h, {2, -1}, {-4, 0.5f}, {2, -1}, {0, 0}, true},
      {"kx=-n/2 ky=0: uh removed", -h, 0, {2, -1}, {-4, 0.5f}, {0, 0}, {-4, 0.5f}, true},
      {"kx=7 ky=0: uh removed", 7, 0, {2, -1}, {-4, 0.5f}, {0, 0}, {-4, 0.5f}, true},
      {"kx=0 ky=5: vh removed", 0, 5, {2, -1}, {-4, 0.5f}, {2, -1}, {0, 0}, true},
      // The new vh is p2·(old uh) + p3·(old vh): with the new uh it would be p2·p1.
      {"kx=3 ky=4: old uh feeds vh", 3, 4, {1, 0}, {0, 0}, {p64, 0}, {m48, 0}, true},
      {"kx=3 ky=4 parallel", 3, 4, def::real(3.0f) * s, def::real(4.0f) * s, {0, 0}, {0, 0}, false},
      {"kx=3 ky=4 perpendicular", 3, 4, def::real(4.0f) * s, def::real(-3.0f) * s, def::real(4.0f) * s, def::real(-3.0f) * s, false},
      {"kx=-5 ky=-12 perpendicular", -5, -12, def::real(-12.0f) * s, def::real(5.0f) * s, def::real(-12.0f) * s, def::real(5.0f) * s, false},
      {"kx=ky=-n/2 parallel", -h, -h, s, s, {0, 0}, {0, 0}, false},
      {"kx=-3 ky=4 general", -3, 4, {1, 2}, {-3, 0.5f}, {0, 0}, {0, 0}, false},
  };
  bool ok = true;
  int found = 0, listed = 0;
  for (const Case& c : cases) {
    if (c.kx < -h || c.kx >= h || c.ky < -h || c.ky >= h) continue;
    ++listed;
    SCOPED_TRACE(c.name);
    const int m = position(c.kx, c.ky);
    const bool mine = m >= 0;
    if (mine) {
      ++found;
      uh[m] = c.u;
      vh[m] = c.v;
    }
    project();
    bool here = true;
    if (mine) {
      if (c.exact) {
        here = uh[m] == c.want_u && vh[m] == c.want_v;
      } else {
        zd ru, rv;
        reference(fields::kx_of(m), fields::ky_of(m), wide(c.u), wide(c.v), ru, rv);
        const double scale = std::hypot(std::abs(wide(c.u)), std::abs(wide(c.v)));
        const double err =
            worse(std::abs(wide(uh[m]) - ru), std::abs(wide(vh[m]) - rv)) / scale;
        EXPECT_LE(err, tol::proj_rel);
        here = err <= tol::proj_rel;
      }
      EXPECT_TRUE(here) << "uh " << uh[m] << " vh " << vh[m];
      uh[m] = vh[m] = cplx{};
    }
    // Zero stays zero everywhere else.
    bool rest_zero = true;
    for (int i = 0; i < uh.size(); ++i) rest_zero = rest_zero && uh[i] == cplx{} && vh[i] == cplx{};
    EXPECT_TRUE(rest_zero);
    ok = ok && here && rest_zero;
  }
  // Each mode was set and checked on exactly one process.
  int found_all = 0;
  MPI_Allreduce(&found, &found_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(found_all, listed);
  EXPECT_TRUE(mpi_test::all_ranks(ok && found_all == listed));
}

// A field with every mode set: afterwards each mode matches the double
// reference and is divergence-free, kx·uh + ky·vh ≈ 0, and on the root the
// mean flow is exactly zero.
TEST_F(Projection, WholeBlockDivergenceFree) {
  auto fu = [](int m) { return cplx(std::sin(0.37f * m), std::cos(1.3f * m + 0.1f)); };
  auto fv = [](int m) { return cplx(std::cos(0.71f * m), 0.5f * std::sin(2.9f * m)); };
  const int bs = g().bs, first = g().rank * bs;  // global index of local position 0
  for (int m = 0; m < bs; ++m) {
    uh[m] = fu(m + first);
    vh[m] = fv(m + first);
  }
  project();
  double err = 0.0, div = 0.0;
  for (int m = 0; m < bs; ++m) {
    const int kx = fields::kx_of(m), ky = fields::ky_of(m);
    const zd u0 = wide(fu(m + first)), v0 = wide(fv(m + first));
    zd ru, rv;
    reference(kx, ky, u0, v0, ru, rv);
    const double scale = std::hypot(std::abs(u0), std::abs(v0));
    err = worse(err, worse(std::abs(wide(uh[m]) - ru), std::abs(wide(vh[m]) - rv)) / scale);
    if (kx != 0 || ky != 0)
      div = worse(div, std::abs(double(kx) * wide(uh[m]) + double(ky) * wide(vh[m])) /
                              (std::hypot(kx, ky) * scale));
  }
  const bool mean_zero = !fields::root() || (uh[0] == cplx{} && vh[0] == cplx{});
  EXPECT_LE(err, tol::proj_rel);
  EXPECT_LE(div, tol::proj_rel);
  EXPECT_TRUE(mean_zero);
  EXPECT_TRUE(mpi_test::all_ranks(err <= tol::proj_rel && div <= tol::proj_rel && mean_zero));
}

}  // namespace
