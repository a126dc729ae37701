// Dissipation: the viscous factor of a DNS step and the Smagorinsky sub-grid
// stress of an LES step, on the spectral layout of every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "core/croot.hpp"
#include "core/cvec.hpp"
#include "core/def.hpp"
#include "transforms/fft.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "physics/sgs.hpp"
#include "tolerances.hpp"
#include "physics/update.hpp"

using namespace vortane;

namespace {
int exchanges = 0;
}  // namespace

// Counts the exchanges of the code under test through the MPI profiling
// interface: each transform makes one all-to-all, or, reading the other
// processes' rows from shared memory, one barrier.
extern "C" int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype,
                            void* recvbuf, int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  ++exchanges;
  return PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}
extern "C" int MPI_Barrier(MPI_Comm comm) {
  ++exchanges;
  return PMPI_Barrier(comm);
}

namespace {

using block::Block;
using def::cplx;
using def::rscale;
using fields::same_bits;
using fields::zd;

bool same_blocks(const Block& a, const Block& b) {
  for (int m = 0; m < a.size(); ++m)
    if (!same_bits(a[m], b[m])) return false;
  return true;
}
bool all_zero(const Block& a) {
  for (int m = 0; m < a.size(); ++m)
    if (a[m] != cplx(0.0f, 0.0f)) return false;
  return true;
}
void fill(Block& a, cplx z) {
  for (int m = 0; m < a.size(); ++m) a[m] = z;
}

// ---- viscous factor ----

class Diffusion : public testing::Test {
 protected:
  const grid::Grid& g = fields::g();
  const coeffs::Coefficients& coef = fields::coef();
  Block uh = fields::block(), vh = fields::block();
};

// m calls multiply each mode by its d m times, one rounding per call, the
// same factor on both parts of both fields; the zero mode keeps every bit.
TEST_F(Diffusion, EachCallIsOneMultiplicationByD) {
  auto start = [this](int m) {
    const def::real x = def::real(g.rank * g.bs + m) * 0x1p-10f;
    return cplx(1.0f + x, -3.0f + 0.5f * x);
  };
  for (int m = 0; m < g.bs; ++m) {
    uh[m] = start(m);
    vh[m] = rscale(-2.0f, start(m));
  }
  const int calls = 3;
  for (int c = 0; c < calls; ++c) sgs::diffusion(uh, vh, coef.d);
  bool ok = true;
  for (int m = 0; m < g.bs; ++m) {
    cplx u = start(m), v = rscale(-2.0f, start(m));
    for (int c = 0; c < calls; ++c) {
      u = {u.real() * coef.d[m], u.imag() * coef.d[m]};
      v = {v.real() * coef.d[m], v.imag() * coef.d[m]};
    }
    ok = ok && same_bits(uh[m], u) && same_bits(vh[m], v);
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  EXPECT_TRUE(mpi_test::all_ranks(!fields::root() || same_bits(uh[0], start(0))));
  // The mode kx = 0, ky = −n/2 (global row n/2, first position) is damped,
  // on whichever process holds that row.
  const int r = g.nx / 2 - g.global_row(0);
  const bool holds = r >= 0 && r < g.nrows;
  EXPECT_TRUE(mpi_test::all_ranks(!holds || std::abs(uh[r * g.nx]) < std::abs(start(r * g.nx))));
}

TEST_F(Diffusion, ZeroStaysZeroWithoutExchanges) {
  fill(uh, 0.0f);
  fill(vh, 0.0f);
  const int before = exchanges;
  sgs::diffusion(uh, vh, coef.d);
  EXPECT_EQ(exchanges, before);
  EXPECT_TRUE(mpi_test::all_ranks(all_zero(uh) && all_zero(vh)));
}

// ---- Smagorinsky sub-grid stress ----

class Smagorinsky : public testing::Test {
 protected:
  const grid::Grid& g = fields::g();
  const coeffs::Coefficients& coef = fields::coef();
  // The time scheme of the default settings and the coefficient (cs·dx)².
  const update::Scheme scheme = update::scheme(def::dt);
  const def::real cs2 = sgs::cs2(g.dx);

  // The tendency of the velocity alone into bxc, byc with the eddy
  // viscosity into vt, then the update, which keeps the tendency it used as
  // the history bxp, byp: the two must agree.
  void step(int t) {
    smag.tendency(uh, vh, coef.ik, coef.il, bxc, byc, &vt);
    smag.eddy_viscosity(uh, vh, bxp, byp, coef.ik, coef.il, t, scheme);
  }
  // Physical u(x, y), v(x, y) sampled in the natural layout and brought into
  // the spectral layout as the driver does.
  template <class U, class V>
  void velocity(U u, V v) {
    fields::sample(uh, u);
    fields::sample(vh, v);
    fields::to_spectral(uh);
    fields::to_spectral(vh);
  }
  // A flow whose strain S:S is at least 1/2 everywhere, with a second, smaller
  // shear; any physical imaginary parts are given by g.
  void smooth_velocity(double eps = 0.0) {
    velocity(
        [eps](double x, double y) {
          return zd(std::sin(x) + 0.3 * std::cos(2 * y), eps * std::cos(x + 2 * y));
        },
        [eps](double x, double y) {
          return zd(std::cos(x) + std::sin(y), eps * std::sin(3 * x - y));
        });
  }
  // ½⟨|u|² + |v|²⟩ over the whole grid, from the spectral coefficients
  // (Parseval, 1/n⁴ with the unnormalised forward transform). Collective.
  double energy() const {
    double s = 0.0;
    for (int m = 0; m < g.bs; ++m) s += std::norm(zd(uh[m])) + std::norm(zd(vh[m]));
    double all = 0.0;
    MPI_Allreduce(&s, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const double n2 = double(g.nx) * g.nx;
    return 0.5 * all / (n2 * n2);
  }

  sgs::Smagorinsky smag{fields::transforms(), cs2};
  Block uh = fields::block(), vh = fields::block(), vt = fields::block();
  Block bxc = fields::block(), byc = fields::block(), bxp = fields::block(), byp = fields::block();
};

TEST_F(Smagorinsky, ZeroVelocityHasNoStressAndZeroHistory) {
  fill(uh, 0.0f);
  fill(vh, 0.0f);
  fill(vt, {5.0f, 5.0f});
  fill(bxc, {5.0f, 5.0f});
  fill(byc, {5.0f, 5.0f});
  fill(bxp, {7.0f, -7.0f});
  fill(byp, {7.0f, -7.0f});
  const int before = exchanges;
  step(1);
  // Three inverse and three forward transforms for the tendency alone, as
  // many again for the update.
  EXPECT_EQ(exchanges - before, 12);
  EXPECT_TRUE(mpi_test::all_ranks(all_zero(uh) && all_zero(vh) && all_zero(vt)));
  EXPECT_TRUE(mpi_test::all_ranks(all_zero(bxc) && all_zero(byc)));
  EXPECT_TRUE(mpi_test::all_ranks(all_zero(bxp) && all_zero(byp)));
}

// Only kx = ky = 0 occupied: ik = il = 0 there, so no strain anywhere and the
// velocity keeps every bit, on the Euler step and on the next one.
TEST_F(Smagorinsky, UniformFlowIsLeftAsItIs) {
  const cplx u0{0.75f, -0.125f}, v0{-1.5f, 0.0625f};
  fill(uh, 0.0f);
  fill(vh, 0.0f);
  if (fields::root()) {
    uh[0] = u0;
    vh[0] = v0;
  }
  bool ok = true;
  for (int t : {1, 2}) {
    step(t);
    ok = ok && all_zero(vt) && all_zero(bxc) && all_zero(byc);
    for (int m = 0; m < g.bs; ++m)
      ok = ok && same_bits(uh[m], m == 0 && fields::root() ? u0 : cplx(0.0f, 0.0f)) &&
           same_bits(vh[m], m == 0 && fields::root() ? v0 : cplx(0.0f, 0.0f));
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// On tt = 1 the history is not read, even when it holds NaNs: uh − dt·bxc
// bit for bit, and bxp, byp become copies of the new tendencies.
TEST_F(Smagorinsky, EulerStepIgnoresTheHistory) {
  const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
  Block u1 = fields::block(), v1 = fields::block(), x1 = fields::block(), y1 = fields::block();
  Block vt1 = fields::block();
  struct Start {
    const char* name;
    cplx history;
  };
  const Start starts[] = {{"zero history", 0.0f}, {"NaN history", {nan, nan}},
                          {"large history", {1e30f, -1e30f}}};
  bool ok = true;
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    smooth_velocity();
    Block u0 = fields::block(), v0 = fields::block();
    block::copy(uh, u0);
    block::copy(vh, v0);
    fill(bxp, s.history);
    fill(byp, s.history);
    step(1);
    for (int m = 0; m < g.bs; ++m)
      ok = ok && same_bits(uh[m], u0[m] - rscale(scheme.dt, bxc[m])) &&
           same_bits(vh[m], v0[m] - rscale(scheme.dt, byc[m]));
    ok = ok && same_blocks(bxp, bxc) && same_blocks(byp, byc);
    if (&s == &starts[0]) {
      block::copy(uh, u1);
      block::copy(vh, v1);
      block::copy(bxc, x1);
      block::copy(byc, y1);
      block::copy(vt, vt1);
    } else {
      ok = ok && same_blocks(uh, u1) && same_blocks(vh, v1) && same_blocks(bxc, x1) &&
           same_blocks(byc, y1) && same_blocks(vt, vt1);
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  // The tendency is not trivially zero. The flow's few modes, and so its
  // large tendencies, may all lie on some of the processes: the largest
  // value over all of them counts.
  double big = 0.0, all = 0.0;
  for (int m = 0; m < g.bs; ++m) big = std::max(big, double(std::abs(x1[m])));
  MPI_Allreduce(&big, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_GT(all, 1.0);
}

// On tt = 2 the update is uh − (0.00375·bxc − 0.00125·bxp), the bracket
// formed first, with bxp the tendency stored by the call at tt = 1.
TEST_F(Smagorinsky, SecondStepIsAdamsBashforthWithTheStoredTendency) {
  // In double 1.5 and 0.5 times the double nearest 0.0025, each rounded.
  const def::real dtl = VORTANE_CONST(0.00375f, 1.5 * 0.0025),
                  dts = VORTANE_CONST(0.00125f, 0.5 * 0.0025);
  EXPECT_EQ(scheme.dtl, dtl);
  EXPECT_EQ(scheme.dts, dts);
  smooth_velocity();
  step(1);
  Block x1 = fields::block(), y1 = fields::block(), u1 = fields::block(), v1 = fields::block();
  block::copy(bxc, x1);
  block::copy(byc, y1);
  block::copy(uh, u1);
  block::copy(vh, v1);
  step(2);
  bool ok = true;
  for (int m = 0; m < g.bs; ++m) {
    ok = ok && same_bits(uh[m], u1[m] - (rscale(dtl, bxc[m]) - rscale(dts, x1[m])));
    ok = ok && same_bits(vh[m], v1[m] - (rscale(dtl, byc[m]) - rscale(dts, y1[m])));
  }
  ok = ok && same_blocks(bxp, bxc) && same_blocks(byp, byc);
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  // The second tendency is that of the advanced velocity, not the first
  // again (on some process: the modes of the flow need not be on all).
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(bxc, x1)));
}

// The stress does work −⟨τ:∇u⟩ = −⟨2·νt·S:S⟩ on the flow, so one Euler step
// lowers E = ½⟨u² + v²⟩ by dt·⟨2·νt·S:S⟩ up to terms in dt². Flow: a
// Taylor–Green cell of wavenumber k plus a shear of wavenumber q,
//   u = sin kx cos ky + b sin qy,  v = −cos kx sin ky,
//   sxx = −syy = k cos kx cos ky,  sxy = ½·b·q·cos qy,
// with νt = cs2·sqrt(2·S:S); the mean is taken over the grid in double.
// The wavenumbers are fixed fractions of the grid, k = n/32 and q = n/64
// (16 and 8 for n = 512): the relative size of the dt² terms, dt·νt·k² with
// cs2 ∝ 1/n², then falls with the grid instead of growing to 3 % at n = 64
// for k = 16, and the cell keeps 32 points per wavelength.
TEST_F(Smagorinsky, EnergyFallsByTheWorkOfTheStress) {
  const double k = std::max(2, g.nx / 32), b = 0.5, q = std::max(1, g.nx / 64);
  velocity([&](double x, double y) { return zd(std::sin(k * x) * std::cos(k * y) + b * std::sin(q * y)); },
           [&](double x, double y) { return zd(-std::cos(k * x) * std::sin(k * y)); });
  double work = 0.0;
  for (int r = 0; r < g.nrows; ++r)
    for (int j = 0; j < g.nx; ++j) {
      const double x = fields::coord(j), y = fields::coord(fields::global_row(r));
      const double sxx = k * std::cos(k * x) * std::cos(k * y), sxy = 0.5 * b * q * std::cos(q * y);
      const double ss = 2 * sxx * sxx + 2 * sxy * sxy;
      work += 2 * double(cs2) * std::sqrt(2 * ss) * ss;
    }
  double all = 0.0;
  MPI_Allreduce(&work, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  const double want = double(scheme.dt) * all / (double(g.nx) * g.nx);

  const double e0 = energy();
  step(1);
  const double fall = e0 - energy();
  EXPECT_GT(want, 1e-4 * e0);  // far above the rounding of E
  EXPECT_NEAR(fall / want, 1.0, tol::sgs_energy_rel) << "fall " << fall << ", dt·⟨2νt S:S⟩ " << want;
}

// All the arithmetic is complex-analytic, so for real F and G the imaginary
// part of the tendency of F + iεG is ε times the derivative of the tendency
// in the direction G, which central differences of real runs give (fourth
// order, so that ε and h can stay well above the rounding). Dropping
// the imaginary part of vt, of a square or of a product breaks this. The
// tendencies are compared in physical space after keeping only the modes
// with |kx|, |ky| ≤ 16: two spectral derivatives raise the rounding noise of
// single precision in proportion to k², to about 1 % of the tendency at the
// grid scale, while the tendency of these smooth fields lives at low k.
TEST_F(Smagorinsky, ImaginaryPartsReachTheTendencies) {
  const double eps = 2e-3, h = 1e-2;
  const int kmax = 16;
  Block tx = fields::block(), ty = fields::block(), px = fields::block(), py = fields::block();
  Block mx = fields::block(), my = fields::block(), p2x = fields::block(), p2y = fields::block();
  Block m2x = fields::block(), m2y = fields::block();
  auto physical = [&](Block& x, Block& y) {
    for (int m = 0; m < g.bs; ++m)
      if (std::abs(fields::kx_of(m)) > kmax || std::abs(fields::ky_of(m)) > kmax) bxc[m] = byc[m] = 0.0f;
    fields::to_physical(bxc, x);
    fields::to_physical(byc, y);
  };
  auto real_run = [&](double a, Block& x, Block& y) {
    velocity(
        [a](double x, double y) { return zd(std::sin(x) + 0.3 * std::cos(2 * y) + a * std::cos(x + 2 * y)); },
        [a](double x, double y) { return zd(std::cos(x) + std::sin(y) + a * std::sin(3 * x - y)); });
    step(1);
    physical(x, y);
  };
  smooth_velocity(eps);
  step(1);
  double im_vt = 0.0;
  for (int m = 0; m < g.bs; ++m) im_vt = std::max(im_vt, double(std::abs(vt[m].imag())));
  physical(tx, ty);
  real_run(h, px, py);
  real_run(-h, mx, my);
  real_run(2 * h, p2x, p2y);
  real_run(-2 * h, m2x, m2y);

  double err = 0.0, scale = 0.0;
  for (int m = 0; m < g.bs; ++m) {
    auto d = [&](const Block& p, const Block& q, const Block& p2, const Block& q2) {
      return (8 * (double(p[m].real()) - q[m].real()) - (double(p2[m].real()) - q2[m].real())) /
             (12 * h);
    };
    const double dx = d(px, mx, p2x, m2x), dy = d(py, my, p2y, m2y);
    err = std::max({err, std::abs(tx[m].imag() / eps - dx), std::abs(ty[m].imag() / eps - dy)});
    scale = std::max({scale, std::abs(dx), std::abs(dy)});
  }
  // The filter keeps (2·kmax + 1)² of the n² modes, and with them a share of
  // the rounding noise whose amplitude grows as 1/n on smaller grids
  // (err/scale measured 1.05e-3 at n = 64, 4.7e-4 at 128, 2.8e-4 at 256,
  // 7.3e-5 at 512): the tolerance of n = 512 scaled by 512/n below it.
  const double tol_here = tol::sgs_complex_step * std::max(1.0, 512.0 / g.nx);
  EXPECT_GT(scale, 1e-4);
  EXPECT_LE(err / scale, tol_here) << "largest difference " << err << " of " << scale;
  // vt carries the imaginary part of sqrt(2·a), of the order of ε.
  EXPECT_GT(im_vt, 1e-2 * eps * cs2);
  EXPECT_TRUE(mpi_test::all_ranks(err <= tol_here * scale && im_vt > 1e-2 * eps * cs2));
}

// The fused passes and the fast square root against the operation written out
// pass by pass over whole blocks with the C library's csqrtf: every bit of
// every output, on an Euler step and the step after it, with physical
// imaginary parts present.
TEST_F(Smagorinsky, EqualsThePassByPassEvaluation) {
  using def::cmul;
  auto sq = [](cplx z) { return cmul(z, z); };
  Block ru = fields::block(), rv = fields::block(), rvt = fields::block();
  Block rbxc = fields::block(), rbyc = fields::block(), rbxp = fields::block(), rbyp = fields::block();
  Block sxxh = fields::block(), sxyh = fields::block(), syyh = fields::block();
  Block sxx = fields::block(), sxy = fields::block(), syy = fields::block();
  Block txx = fields::block(), txy = fields::block(), tyy = fields::block();
  Block txxh = fields::block(), txyh = fields::block(), tyyh = fields::block();
  const Block &ik = coef.ik, &il = coef.il;
  auto reference = [&](int t) {
    for (int m = 0; m < g.bs; ++m) sxxh[m] = cmul(ik[m], ru[m]);
    for (int m = 0; m < g.bs; ++m) sxyh[m] = rscale(0.5f, cmul(ik[m], rv[m]) + cmul(il[m], ru[m]));
    for (int m = 0; m < g.bs; ++m) syyh[m] = cmul(il[m], rv[m]);
    fields::transforms().ifft2(sxxh, sxx);
    fields::transforms().ifft2(sxyh, sxy);
    fields::transforms().ifft2(syyh, syy);
    for (int m = 0; m < g.bs; ++m) {
      const cplx a = (sq(sxx[m]) + rscale(2.0f, sq(sxy[m]))) + sq(syy[m]);
      rvt[m] = rscale(cs2, croot::csqrt_lib(rscale(2.0f, a)));
    }
    for (int m = 0; m < g.bs; ++m) {
      const cplx w = rscale(2.0f, rvt[m]);
      txx[m] = -cmul(w, sxx[m]);
      txy[m] = -cmul(w, sxy[m]);
      tyy[m] = -cmul(w, syy[m]);
    }
    fields::transforms().fft2(txx, txxh);
    fields::transforms().fft2(txy, txyh);
    fields::transforms().fft2(tyy, tyyh);
    for (int m = 0; m < g.bs; ++m) {
      rbxc[m] = cmul(ik[m], txxh[m]) + cmul(il[m], txyh[m]);
      rbyc[m] = cmul(ik[m], txyh[m]) + cmul(il[m], tyyh[m]);
    }
    for (int m = 0; m < g.bs; ++m)
      ru[m] = t == 1 ? ru[m] - rscale(scheme.dt, rbxc[m])
                     : ru[m] - (rscale(scheme.dtl, rbxc[m]) - rscale(scheme.dts, rbxp[m]));
    for (int m = 0; m < g.bs; ++m)
      rv[m] = t == 1 ? rv[m] - rscale(scheme.dt, rbyc[m])
                     : rv[m] - (rscale(scheme.dtl, rbyc[m]) - rscale(scheme.dts, rbyp[m]));
    block::copy(rbxc, rbxp);
    block::copy(rbyc, rbyp);
  };
  // The smooth flow with imaginary parts, and small random values in every
  // mode so that no entry is trivial.
  smooth_velocity(1e-2);
  std::mt19937 gen(99u + unsigned(g.rank));
  std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
  for (int m = 0; m < g.bs; ++m) {
    uh[m] += cplx(r(gen), r(gen));
    vh[m] += cplx(r(gen), r(gen));
  }
  Block uh0 = fields::block(), vh0 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  bool ok = true;
  // The AVX build of the passes where the processor has it, and the plain one.
  for (const bool avx : {true, false}) {
    SCOPED_TRACE(avx ? "AVX build" : "plain build");
    block::copy(uh0, uh);
    block::copy(vh0, vh);
    block::copy(uh0, ru);
    block::copy(vh0, rv);
    for (int t : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "tt = " << t);
      cvec::allow_avx = avx;
      step(t);
      cvec::allow_avx = true;
      reference(t);
      const bool same = same_blocks(uh, ru) && same_blocks(vh, rv) && same_blocks(vt, rvt) &&
                        same_blocks(bxc, rbxc) && same_blocks(byc, rbyc) &&
                        same_blocks(bxp, rbxp) && same_blocks(byp, rbyp);
      EXPECT_TRUE(same) << "rank " << g.rank;
      ok = ok && same;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// The update with the projection in its last pass is eddy_viscosity followed
// by pressure_proj, bit for bit, in every block it writes: three steps from a
// random velocity, the first an Euler step whose history holds NaN and
// infinity, each variant carrying on with the history it stores itself, in
// both builds of the passes and across them.
TEST_F(Smagorinsky, ProjectingUpdateEqualsTheSequence) {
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
  smooth_velocity(1e-2);
  std::mt19937 gen(7u + unsigned(g.rank));
  std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
  for (int m = 0; m < g.bs; ++m) {
    uh[m] += cplx(r(gen), r(gen));
    vh[m] += cplx(r(gen), r(gen));
  }
  const def::real nan = std::numeric_limits<def::real>::quiet_NaN();
  const def::real inf = std::numeric_limits<def::real>::infinity();
  const update::Closing projection{nullptr, coef.p1.data(), coef.p2.data(), coef.p3.data()};
  Block uh0 = fields::block(), vh0 = fields::block(), uh2 = fields::block(), vh2 = fields::block();
  Block vt2 = fields::block(), bxp2 = fields::block(), byp2 = fields::block();
  block::copy(uh, uh0);
  block::copy(vh, vh0);
  const Block* seq[] = {&uh, &vh, &vt, &bxp, &byp};
  const Block* fused[] = {&uh2, &vh2, &vt2, &bxp2, &byp2};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block::copy(uh0, uh);
    block::copy(vh0, vh);
    block::copy(uh0, uh2);
    block::copy(vh0, vh2);
    for (int m = 0; m < g.bs; ++m) {
      bxp[m] = bxp2[m] = m % 2 ? cplx(nan, 1.0f) : cplx(inf, -inf);
      byp[m] = byp2[m] = m % 3 ? cplx(-inf, nan) : cplx(nan, nan);
      // Different leftovers in the blocks that are only written.
      vt[m] = bxc[m] = byc[m] = cplx(1.0f, 1.0f);
      vt2[m] = cplx(2.0f, 2.0f);
    }
    for (int t = 1; t <= 3; ++t) {
      SCOPED_TRACE(testing::Message() << "tt = " << t);
      cvec::allow_avx = c.avx_sequence;
      step(t);
      press::pressure_proj(uh, vh, coef.p1, coef.p2, coef.p3);
      cvec::allow_avx = c.avx_fused;
      smag.eddy_viscosity(uh2, vh2, bxp2, byp2, coef.ik, coef.il, t, scheme, projection, &vt2);
      cvec::allow_avx = true;
      bool same = true, finite = true;
      for (int b = 0; b < 5; ++b) same = same && same_blocks(*seq[b], *fused[b]);
      for (int m = 0; m < g.bs; ++m)
        finite = finite && std::isfinite(std::abs(uh2[m])) && std::isfinite(std::abs(vh2[m]));
      EXPECT_TRUE(same);
      EXPECT_TRUE(finite);
      ok = ok && same && finite;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
