// The nonlinear term in divergence form and its explicit time step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "physics/advec.hpp"
#include "core/cvec.hpp"
#include "core/def.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "physics/sgs.hpp"
#include "tolerances.hpp"
#include "physics/update.hpp"

using namespace vortane;

namespace {

using block::Block;
using def::cplx;
using fields::zd;

bool same_blocks(const Block& a, const Block& b) {
  for (int m = 0; m < a.size(); ++m)
    if (!fields::same_bits(a[m], b[m])) return false;
  return true;
}

class Advection : public testing::Test {
 protected:
  // The time scheme of the default settings: dt, dts = 0.5·dt, dtl = 1.5·dt.
  const update::Scheme s = update::scheme(def::dt);
  const grid::Grid& g = fields::g();
  const coeffs::Coefficients& coef = fields::coef();

  // The tendency of the velocity alone into axc, ayc, then the update, which
  // keeps the tendency it used as the history axp, ayp: the two must agree.
  void advance(int tt) {
    adv.tendency(uh, vh, fxh, fyh, coef.ik, coef.il, axc, ayc);
    adv.advection(uh, vh, axp, ayp, fxh, fyh, coef.ik, coef.il, tt, s);
  }
  // A velocity with every mode occupied: random physical values, complex,
  // brought into the spectral layout as the driver does.
  void random_velocity() {
    std::mt19937 gen(1234u + unsigned(g.rank));
    std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
    for (int m = 0; m < g.bs; ++m) {
      uh[m] = {r(gen), 0.25f * r(gen)};
      vh[m] = {r(gen), 0.25f * r(gen)};
    }
    fields::to_spectral(uh);
    fields::to_spectral(vh);
  }
  // A forcing with every mode occupied, different on every process.
  void random_forcing(unsigned seed) {
    std::mt19937 gen(seed + unsigned(g.rank));
    std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
    for (int m = 0; m < g.bs; ++m) {
      fxh[m] = {r(gen), r(gen)};
      fyh[m] = {r(gen), r(gen)};
    }
  }
  static void fill(Block& a, cplx z) {
    for (int m = 0; m < a.size(); ++m) a[m] = z;
  }
  // A history the Euler step must not read.
  static void poison_history(Block& x, Block& y) {
    const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
    const def::real inf = std::numeric_limits<def::real>::infinity();
    for (int m = 0; m < x.size(); ++m) {
      x[m] = m % 2 ? cplx(nan, 1.0f) : cplx(inf, -inf);
      y[m] = m % 3 ? cplx(-inf, nan) : cplx(nan, nan);
    }
  }

  advec::Advection adv{fields::transforms()};
  Block uh = fields::block(), vh = fields::block();
  Block axc = fields::block(), ayc = fields::block(), axp = fields::block(), ayp = fields::block();
  Block fxh = fields::block(), fyh = fields::block();
  Block work = fields::block();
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
  Block uh0 = fields::block(), vh0 = fields::block();
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(uh, c.a);
    fill(vh, c.b);
    fields::to_spectral(uh);
    fields::to_spectral(vh);
    block::copy(uh, uh0);
    block::copy(vh, vh0);
    fill(axp, {});
    fill(ayp, {});
    advance(c.tt);
    const bool zero = c.a == cplx{} && c.b == cplx{};
    double tend = 0.0, moved = 0.0;
    bool history = true;
    for (int m = 0; m < g.bs; ++m) {
      tend = std::max({tend, double(std::abs(axc[m])), double(std::abs(ayc[m]))});
      moved = std::max({moved, double(std::abs(uh[m] - uh0[m])), double(std::abs(vh[m] - vh0[m]))});
      history = history && fields::same_bits(axp[m], axc[m]) && fields::same_bits(ayp[m], ayc[m]);
    }
    // Spectral values carry the factor n² of the unscaled forward transform.
    const double n2 = double(g.nx) * g.nx;
    const double speed = std::max(std::abs(c.a), std::abs(c.b));
    const double tol_tend = zero ? 0.0 : tol::advec_uniform * speed * speed * n2;
    const double tol_moved = zero ? 0.0 : tol::advec_uniform * speed * n2;
    // The mean flow itself is untouched: its tendency is exactly zero.
    const bool mean_kept = !fields::root() || (uh[0] == uh0[0] && vh[0] == vh0[0]);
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
    def::real weight;  // uh = weight·fxh when the history is zero
  };
  const Case cases[] = {
      {"Euler", 1, false, s.dt},
      {"Adams-Bashforth, zero history", 2, false, s.dtl},
      {"Adams-Bashforth, history = forcing", 2, true, 0.0f},
  };
  auto f = [](int m) { return cplx(0.5f + def::real(m % 13), -1.0f - def::real(m % 7)); };
  auto h = [](int m) { return cplx(-2.0f + def::real(m % 5), 0.25f + def::real(m % 11)); };
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(uh, {});
    fill(vh, {});
    for (int m = 0; m < g.bs; ++m) {
      fxh[m] = f(m);
      fyh[m] = h(m);
      axp[m] = c.history_is_forcing ? f(m) : cplx{};
      ayp[m] = c.history_is_forcing ? h(m) : cplx{};
    }
    advance(c.tt);
    bool here = true;
    for (int m = 0; m < g.bs && here; ++m) {
      const cplx fm = f(m), hm = h(m);
      auto step = [&](cplx x) {
        return c.history_is_forcing ? def::rscale(s.dtl, x) - def::rscale(s.dts, x)
                                    : def::rscale(c.weight, x);
      };
      here = axc[m] == fm && ayc[m] == hm && axp[m] == fm && ayp[m] == hm && uh[m] == step(fm) &&
             vh[m] == step(hm) && fxh[m] == fm && fyh[m] == hm;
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
  poison_history(axp, ayp);
  Block uh0 = fields::block(), vh0 = fields::block();
  Block axc1 = fields::block(), ayc1 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  advance(1);
  bool euler = true;
  for (int m = 0; m < g.bs; ++m)
    euler = euler && std::isfinite(std::abs(uh[m])) && std::isfinite(std::abs(vh[m])) &&
            fields::same_bits(uh[m], uh0[m] + def::rscale(s.dt, axc[m])) &&
            fields::same_bits(vh[m], vh0[m] + def::rscale(s.dt, ayc[m])) &&
            fields::same_bits(axp[m], axc[m]) && fields::same_bits(ayp[m], ayc[m]);
  EXPECT_TRUE(euler);

  block::copy(axc, axc1);
  block::copy(ayc, ayc1);
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  advance(2);
  bool ab = true, new_tendency = false;
  for (int m = 0; m < g.bs; ++m) {
    const cplx du = def::rscale(s.dtl, axc[m]) - def::rscale(s.dts, axc1[m]);
    const cplx dv = def::rscale(s.dtl, ayc[m]) - def::rscale(s.dts, ayc1[m]);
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
  Block uh0 = fields::block(), vh0 = fields::block(), hx = fields::block(), hy = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  for (int m = 0; m < g.bs; ++m) {
    hx[m] = cplx(std::sin(0.1f * m), 1e3f * std::cos(0.3f * m));
    hy[m] = cplx(-2e3f * std::cos(0.7f * m), std::sin(0.2f * m));
  }
  const int steps[] = {1, 2, 3, 10000, 0, -1, 1};
  bool ok = true;
  for (const int step : steps) {
    SCOPED_TRACE(step);
    block::copy(uh0, uh);
    block::copy(vh0, vh);
    block::copy(hx, axp);
    block::copy(hy, ayp);
    advance(step);
    bool here = true;
    for (int m = 0; m < g.bs; ++m) {
      const cplx du = step == 1 ? def::rscale(s.dt, axc[m])
                                : def::rscale(s.dtl, axc[m]) - def::rscale(s.dts, hx[m]);
      const cplx dv = step == 1 ? def::rscale(s.dt, ayc[m])
                                : def::rscale(s.dtl, ayc[m]) - def::rscale(s.dts, hy[m]);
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
  random_forcing(99u);
  const update::Closing closing{coef.d.data(), coef.p1.data(), coef.p2.data(), coef.p3.data()};
  Block uh0 = fields::block(), vh0 = fields::block(), uh2 = fields::block(), vh2 = fields::block();
  Block axp2 = fields::block(), ayp2 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  const Block* seq[] = {&uh, &vh, &axp, &ayp};
  const Block* fused[] = {&uh2, &vh2, &axp2, &ayp2};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block::copy(uh0, uh);
    block::copy(vh0, vh);
    block::copy(uh0, uh2);
    block::copy(vh0, vh2);
    poison_history(axp, ayp);
    poison_history(axp2, ayp2);
    for (int step = 1; step <= 3; ++step) {
      SCOPED_TRACE(step);
      cvec::allow_avx = c.avx_sequence;
      advance(step);
      sgs::diffusion(uh, vh, coef.d);
      press::pressure_proj(uh, vh, coef.p1, coef.p2, coef.p3);
      cvec::allow_avx = c.avx_fused;
      adv.advection(uh2, vh2, axp2, ayp2, fxh, fyh, coef.ik, coef.il, step, s, closing);
      cvec::allow_avx = true;
      bool same = true, finite = true;
      for (int b = 0; b < 4; ++b) same = same && same_blocks(*seq[b], *fused[b]);
      for (int m = 0; m < g.bs; ++m)
        finite = finite && std::isfinite(std::abs(uh2[m])) && std::isfinite(std::abs(vh2[m]));
      EXPECT_TRUE(same);
      EXPECT_TRUE(finite);
      ok = ok && same && finite;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// The whole update against the operation written out pass by pass over whole
// blocks, value by value in the written order: the physical velocity, its
// three products as full complex products (the squares' imaginary parts as
// b·a + b·a), their transforms, the tendencies −(ik·uuh) − il·uvh + fxh, the
// step with its increment formed first, the history copy, then the closing
// (d, then the projection from the old pair). Every bit of every block it
// writes, on an Euler step over a poisoned history and on the next step, for
// each closing and in both builds of the passes.
TEST_F(Advection, EqualsThePassByPassEvaluation) {
  using def::cmul;
  using def::rscale;
  fft::Transforms& t = fields::transforms();
  Block ru = fields::block(), rv = fields::block(), raxc = fields::block(), rayc = fields::block();
  Block raxp = fields::block(), rayp = fields::block();
  Block ur = fields::block(), vr = fields::block(), uur = fields::block(), uvr = fields::block(),
        vvr = fields::block();
  Block uuh = fields::block(), uvh = fields::block(), vvh = fields::block();
  auto reference = [&](int tt, const update::Closing& c) {
    t.ifft2(ru, ur);
    t.ifft2(rv, vr);
    for (int m = 0; m < g.bs; ++m) {
      const def::real a = ur[m].real(), b = ur[m].imag(), cr = vr[m].real(), e = vr[m].imag();
      uur[m] = cplx(a * a - b * b, (b * a) + (b * a));
      uvr[m] = cmul(ur[m], vr[m]);
      vvr[m] = cplx(cr * cr - e * e, (e * cr) + (e * cr));
    }
    t.fft2(uur, uuh);
    t.fft2(uvr, uvh);
    t.fft2(vvr, vvh);
    for (int m = 0; m < g.bs; ++m) {
      raxc[m] = (-cmul(coef.ik[m], uuh[m]) - cmul(coef.il[m], uvh[m])) + fxh[m];
      rayc[m] = (-cmul(coef.ik[m], uvh[m]) - cmul(coef.il[m], vvh[m])) + fyh[m];
    }
    for (int m = 0; m < g.bs; ++m) {
      const cplx du = tt == 1 ? rscale(s.dt, raxc[m])
                              : rscale(s.dtl, raxc[m]) - rscale(s.dts, raxp[m]);
      const cplx dv = tt == 1 ? rscale(s.dt, rayc[m])
                              : rscale(s.dtl, rayc[m]) - rscale(s.dts, rayp[m]);
      ru[m] = ru[m] + du;
      rv[m] = rv[m] + dv;
    }
    block::copy(raxc, raxp);
    block::copy(rayc, rayp);
    if (c.d != nullptr)
      for (int m = 0; m < g.bs; ++m) {
        ru[m] = rscale(c.d[m], ru[m]);
        rv[m] = rscale(c.d[m], rv[m]);
      }
    if (c.p1 != nullptr)
      for (int m = 0; m < g.bs; ++m) {
        const cplx u = ru[m], v = rv[m];
        ru[m] = rscale(c.p1[m], u) + rscale(c.p2[m], v);
        rv[m] = rscale(c.p2[m], u) + rscale(c.p3[m], v);
      }
  };
  struct Case {
    const char* name;
    update::Closing closing;
  };
  const Case cases[] = {
      {"no closing", {}},
      {"d only", {coef.d.data(), nullptr, nullptr, nullptr}},
      {"projection only", {nullptr, coef.p1.data(), coef.p2.data(), coef.p3.data()}},
      {"d and projection", {coef.d.data(), coef.p1.data(), coef.p2.data(), coef.p3.data()}},
  };
  random_velocity();
  random_forcing(4242u);
  Block uh0 = fields::block(), vh0 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  bool ok = true, moved = true;
  for (const Case& c : cases)
    for (const bool avx : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (avx ? ", AVX build" : ", plain build"));
      block::copy(uh0, uh);
      block::copy(vh0, vh);
      block::copy(uh0, ru);
      block::copy(vh0, rv);
      poison_history(axp, ayp);
      poison_history(raxp, rayp);
      for (const int tt : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "tt = " << tt);
        cvec::allow_avx = avx;
        adv.tendency(uh, vh, fxh, fyh, coef.ik, coef.il, axc, ayc);  // the tendency alone
        adv.advection(uh, vh, axp, ayp, fxh, fyh, coef.ik, coef.il, tt, s, c.closing);
        cvec::allow_avx = true;
        reference(tt, c.closing);
        bool finite = true;
        for (int m = 0; m < g.bs; ++m)
          finite = finite && std::isfinite(std::abs(uh[m])) && std::isfinite(std::abs(vh[m]));
        const bool same = same_blocks(uh, ru) && same_blocks(vh, rv) && same_blocks(axc, raxc) &&
                          same_blocks(ayc, rayc) && same_blocks(axp, raxp) &&
                          same_blocks(ayp, rayp);
        EXPECT_TRUE(same) << "rank " << g.rank;
        EXPECT_TRUE(finite);
        ok = ok && same && finite;
      }
      // The update is not the identity: the velocity has moved.
      moved = moved && !same_blocks(uh, uh0);
    }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(mpi_test::all_ranks(ok && moved));
}

}  // namespace
