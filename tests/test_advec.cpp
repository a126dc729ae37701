// The nonlinear term in divergence form and its explicit time step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "advec.hpp"
#include "cvec.hpp"
#include "def.hpp"
#include "init.hpp"
#include "mpi_test.hpp"
#include "press.hpp"
#include "sgs.hpp"
#include "fields.hpp"
#include "tolerances.hpp"

namespace {

using def::Block;
using def::cplx;
using fields::zd;

class Advection : public testing::Test {
 protected:
  static void SetUpTestSuite() { fields::ensure_coefficients(); }

  void advance(int step) {
    def::tt = step;
    advec::advection(uh, vh, axc, ayc, axp, ayp, fxh, fyh, init::ik, init::il);
  }
  // A velocity with every mode occupied: random physical values, complex,
  // brought into the spectral layout as the driver does.
  void random_velocity() {
    std::mt19937 gen(1234u + unsigned(def::rank));
    std::uniform_real_distribution<float> r(-1.0f, 1.0f);
    for (int m = 0; m < def::bs; ++m) {
      uh[m] = {r(gen), 0.25f * r(gen)};
      vh[m] = {r(gen), 0.25f * r(gen)};
    }
    fields::to_spectral(uh);
    fields::to_spectral(vh);
  }
  static void fill(Block& a, cplx z) {
    for (int m = 0; m < def::bs; ++m) a[m] = z;
  }

  Block uh, vh, axc, ayc, axp, ayp, fxh, fyh;
  Block work;
};

// Complex amplitudes A, B in u = A·sin x, v = B·cos y: then
//   axc = −∂(A² sin²x)/∂x − ∂(AB sin x cos y)/∂y = −A² sin 2x + AB sin x sin y,
//   ayc = −∂(AB sin x cos y)/∂x − ∂(B² cos²y)/∂y = −AB cos x cos y + B² sin 2y.
// Complex amplitudes show that the imaginary parts of the physical velocity
// are carried: the square of (a + ib) is (a² − b²) + 2iab.
TEST_F(Advection, ManufacturedTendencies) {
  struct Case {
    const char* name;
    zd a, b;
  };
  const Case cases[] = {
      {"real", {1, 0}, {1, 0}},
      {"complex u only", {1, 0.5}, {0, 0}},
      {"complex v only", {0, 0}, {0.5, -1}},
      {"both complex", {1, 0.5}, {-0.3, 0.8}},
  };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zd a = c.a, b = c.b;
    fields::sample(uh, [a](double x, double) { return a * std::sin(x); });
    fields::sample(vh, [b](double, double y) { return b * std::cos(y); });
    fields::to_spectral(uh);
    fields::to_spectral(vh);
    advance(1);
    const double scale = std::max({std::norm(a), std::norm(b), std::abs(a * b)});
    fields::to_physical(axc, work);
    const double ex = fields::max_error(work, [a, b](double x, double y) {
      return -a * a * std::sin(2 * x) + a * b * std::sin(x) * std::sin(y);
    }) / scale;
    fields::to_physical(ayc, work);
    const double ey = fields::max_error(work, [a, b](double x, double y) {
      return -a * b * std::cos(x) * std::cos(y) + b * b * std::sin(2 * y);
    }) / scale;
    EXPECT_LE(ex, tol::advec_tendency);
    EXPECT_LE(ey, tol::advec_tendency);
    ok = ok && ex <= tol::advec_tendency && ey <= tol::advec_tendency;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// A uniform flow has uniform products, whose transforms live at the zero mode
// alone, where ik = il = 0: the tendencies vanish and the velocity keeps its
// value, exactly for zero velocity, to single precision otherwise, in both
// branches; the history then holds the (zero) tendencies.
TEST_F(Advection, ZeroAndUniformFlowStayPut) {
  struct Case {
    const char* name;
    cplx a, b;
    int tt;
  };
  const Case cases[] = {
      {"zero, Euler", {0, 0}, {0, 0}, 1},
      {"zero, Adams-Bashforth", {0, 0}, {0, 0}, 2},
      {"uniform, Euler", {0.75f, 0.1f}, {-0.5f, 0.3f}, 1},
      {"uniform, Adams-Bashforth", {0.75f, 0.1f}, {-0.5f, 0.3f}, 2},
  };
  Block uh0, vh0;
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(uh, c.a);
    fill(vh, c.b);
    fields::to_spectral(uh);
    fields::to_spectral(vh);
    def::copy(uh, uh0);
    def::copy(vh, vh0);
    fill(axp, {});
    fill(ayp, {});
    advance(c.tt);
    const bool zero = c.a == cplx{} && c.b == cplx{};
    double tend = 0.0, moved = 0.0;
    bool history = true;
    for (int m = 0; m < def::bs; ++m) {
      tend = std::max({tend, double(std::abs(axc[m])), double(std::abs(ayc[m]))});
      moved = std::max({moved, double(std::abs(uh[m] - uh0[m])), double(std::abs(vh[m] - vh0[m]))});
      history = history && fields::same_bits(axp[m], axc[m]) && fields::same_bits(ayp[m], ayc[m]);
    }
    // Spectral values carry the factor n² of the unscaled forward transform.
    const double n2 = double(def::n) * def::n;
    const double speed = std::max(std::abs(c.a), std::abs(c.b));
    const double tol_tend = zero ? 0.0 : tol::advec_uniform * speed * speed * n2;
    const double tol_moved = zero ? 0.0 : tol::advec_uniform * speed * n2;
    // The mean flow itself is untouched: its tendency is exactly zero.
    const bool mean_kept = def::rank != def::root || (uh[0] == uh0[0] && vh[0] == vh0[0]);
    EXPECT_LE(tend, tol_tend);
    EXPECT_LE(moved, tol_moved);
    EXPECT_TRUE(history);
    EXPECT_TRUE(mean_kept);
    ok = ok && tend <= tol_tend && moved <= tol_moved && history && mean_kept;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// With zero velocity the tendency is the forcing itself, unscaled; it is
// stored as the history and weighted like the advective part.
TEST_F(Advection, ForcingEntersUnscaledAndIsStored) {
  struct Case {
    const char* name;
    int tt;
    bool history_is_forcing;
    float weight;  // uh = weight·fxh when the history is zero
  };
  const Case cases[] = {
      {"Euler", 1, false, def::dt},
      {"Adams-Bashforth, zero history", 2, false, def::dtl},
      {"Adams-Bashforth, history = forcing", 2, true, 0.0f},
  };
  auto f = [](int m) { return cplx(0.5f + float(m % 13), -1.0f - float(m % 7)); };
  auto g = [](int m) { return cplx(-2.0f + float(m % 5), 0.25f + float(m % 11)); };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(uh, {});
    fill(vh, {});
    for (int m = 0; m < def::bs; ++m) {
      fxh[m] = f(m);
      fyh[m] = g(m);
      axp[m] = c.history_is_forcing ? f(m) : cplx{};
      ayp[m] = c.history_is_forcing ? g(m) : cplx{};
    }
    advance(c.tt);
    bool here = true;
    for (int m = 0; m < def::bs && here; ++m) {
      const cplx fm = f(m), gm = g(m);
      auto step = [&](cplx x) {
        return c.history_is_forcing ? def::rscale(def::dtl, x) - def::rscale(def::dts, x)
                                    : def::rscale(c.weight, x);
      };
      here = axc[m] == fm && ayc[m] == gm && axp[m] == fm && ayp[m] == gm && uh[m] == step(fm) &&
             vh[m] == step(gm) && fxh[m] == fm && fyh[m] == gm;
      if (!here)
        ADD_FAILURE() << "position " << m << ": axc " << axc[m] << " axp " << axp[m] << " uh "
                      << uh[m] << " forcing " << fm;
    }
    ok = ok && here;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// A first call (tt = 1) steps by dt·axc whatever the history holds, even NaN
// and infinity, and then stores its tendencies; a second call (tt = 2) steps by
// dtl·axc − dts·(the first call's axc), the increment formed before it is added.
TEST_F(Advection, EulerThenAdamsBashforthWithTheHistory) {
  random_velocity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int m = 0; m < def::bs; ++m) {
    axp[m] = m % 2 ? cplx(nan, 1.0f) : cplx(inf, -inf);
    ayp[m] = m % 3 ? cplx(-inf, nan) : cplx(nan, nan);
  }
  Block uh0, vh0, axc1, ayc1;
  def::copy(uh, uh0);
  def::copy(vh, vh0);
  advance(1);
  bool euler = true;
  for (int m = 0; m < def::bs; ++m)
    euler = euler && std::isfinite(std::abs(uh[m])) && std::isfinite(std::abs(vh[m])) &&
            fields::same_bits(uh[m], uh0[m] + def::rscale(def::dt, axc[m])) &&
            fields::same_bits(vh[m], vh0[m] + def::rscale(def::dt, ayc[m])) &&
            fields::same_bits(axp[m], axc[m]) && fields::same_bits(ayp[m], ayc[m]);
  EXPECT_TRUE(euler);

  def::copy(axc, axc1);
  def::copy(ayc, ayc1);
  def::copy(uh, uh0);
  def::copy(vh, vh0);
  advance(2);
  bool ab = true, new_tendency = false;
  for (int m = 0; m < def::bs; ++m) {
    const cplx du = def::rscale(def::dtl, axc[m]) - def::rscale(def::dts, axc1[m]);
    const cplx dv = def::rscale(def::dtl, ayc[m]) - def::rscale(def::dts, ayc1[m]);
    ab = ab && fields::same_bits(uh[m], uh0[m] + du) && fields::same_bits(vh[m], vh0[m] + dv) &&
         fields::same_bits(axp[m], axc[m]) && fields::same_bits(ayp[m], ayc[m]);
    new_tendency = new_tendency || axc[m] != axc1[m];
  }
  EXPECT_TRUE(ab);
  EXPECT_TRUE(new_tendency);
  EXPECT_TRUE(mpi_test::all_ranks(euler && ab && new_tendency));
}

// The branch depends on the value of tt alone: Euler for 1, Adams–Bashforth
// with the given history for every other value.
TEST_F(Advection, BranchChosenByTt) {
  random_velocity();
  Block uh0, vh0, hx, hy;
  def::copy(uh, uh0);
  def::copy(vh, vh0);
  for (int m = 0; m < def::bs; ++m) {
    hx[m] = cplx(std::sin(0.1f * m), 1e3f * std::cos(0.3f * m));
    hy[m] = cplx(-2e3f * std::cos(0.7f * m), std::sin(0.2f * m));
  }
  const int steps[] = {1, 2, 3, 10000, 0, -1, 1};
  bool ok = true;
  for (const int step : steps) {
    SCOPED_TRACE(step);
    def::copy(uh0, uh);
    def::copy(vh0, vh);
    def::copy(hx, axp);
    def::copy(hy, ayp);
    advance(step);
    bool here = true;
    for (int m = 0; m < def::bs; ++m) {
      const cplx du = step == 1 ? def::rscale(def::dt, axc[m])
                                : def::rscale(def::dtl, axc[m]) - def::rscale(def::dts, hx[m]);
      const cplx dv = step == 1 ? def::rscale(def::dt, ayc[m])
                                : def::rscale(def::dtl, ayc[m]) - def::rscale(def::dts, hy[m]);
      here = here && fields::same_bits(uh[m], uh0[m] + du) && fields::same_bits(vh[m], vh0[m] + dv);
    }
    EXPECT_TRUE(here);
    ok = ok && here;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// The fused DNS step is the sequence advection, diffusion, pressure_proj, bit
// for bit, in every block it writes: three steps from a random velocity with
// random forcing, the first an Euler step whose history holds NaN and
// infinity, carried on with the history each variant stores itself. The
// sequence and the fused call each run in the AVX or the plain build of the
// passes, so the builds are compared with each other as well.
TEST_F(Advection, FusedDnsStepEqualsTheSequence) {
  struct Case {
    const char* name;
    bool avx_sequence, avx_fused;
  };
  const Case cases[] = {
      {"AVX builds", true, true},
      {"plain builds", false, false},
      {"AVX sequence, plain fused", true, false},
      {"plain sequence, AVX fused", false, true},
  };
  random_velocity();
  std::mt19937 gen(99u + unsigned(def::rank));
  std::uniform_real_distribution<float> r(-1.0f, 1.0f);
  for (int m = 0; m < def::bs; ++m) {
    fxh[m] = {r(gen), r(gen)};
    fyh[m] = {r(gen), r(gen)};
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Block uh0, vh0, uh2, vh2, axc2, ayc2, axp2, ayp2;
  def::copy(uh, uh0);
  def::copy(vh, vh0);
  const Block* seq[] = {&uh, &vh, &axc, &ayc, &axp, &ayp};
  const Block* fused[] = {&uh2, &vh2, &axc2, &ayc2, &axp2, &ayp2};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    def::copy(uh0, uh);
    def::copy(vh0, vh);
    def::copy(uh0, uh2);
    def::copy(vh0, vh2);
    for (int m = 0; m < def::bs; ++m) {
      axp[m] = axp2[m] = m % 2 ? cplx(nan, 1.0f) : cplx(inf, -inf);
      ayp[m] = ayp2[m] = m % 3 ? cplx(-inf, nan) : cplx(nan, nan);
      // Different leftovers in the current tendencies: both must be written.
      axc[m] = ayc[m] = cplx(1.0f, 1.0f);
      axc2[m] = ayc2[m] = cplx(2.0f, 2.0f);
    }
    for (int step = 1; step <= 3; ++step) {
      SCOPED_TRACE(step);
      def::tt = step;
      cvec::allow_avx = c.avx_sequence;
      advec::advection(uh, vh, axc, ayc, axp, ayp, fxh, fyh, init::ik, init::il);
      sgs::diffusion(uh, vh, init::d);
      press::pressure_proj(uh, vh, init::p1, init::p2, init::p3);
      cvec::allow_avx = c.avx_fused;
      advec::advection_diffusion_proj(uh2, vh2, axc2, ayc2, axp2, ayp2, fxh, fyh, init::ik,
                                      init::il, init::d, init::p1, init::p2, init::p3);
      cvec::allow_avx = true;
      bool same = true, finite = true;
      for (int b = 0; b < 6; ++b)
        for (int m = 0; m < def::bs; ++m) same = same && fields::same_bits((*seq[b])[m], (*fused[b])[m]);
      for (int m = 0; m < def::bs; ++m)
        finite = finite && std::isfinite(std::abs(uh2[m])) && std::isfinite(std::abs(vh2[m]));
      EXPECT_TRUE(same);
      EXPECT_TRUE(finite);
      ok = ok && same && finite;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
