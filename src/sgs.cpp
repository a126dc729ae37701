#include "sgs.hpp"

#include "csqrt.hpp"
#include "cvec.hpp"
#include "fft.hpp"

namespace sgs {
namespace {

using def::Block;
using def::bs;
using def::cplx;
using def::n;
using def::rscale;

// Work blocks of eddy_viscosity, one set for the whole run, each written in
// full before it is read within a call. Each of the three holds one
// component in turn: its spectral strain rate, its physical strain rate
// (the inverse transform in place), its physical stress (the stress pass
// reads S(i) before it writes tau(i) in its place) and its spectral stress
// (the forward transform in place): sxxh, sxx, tau_xx, tau_xxh in the first,
// and likewise for xy and yy. A smaller working set than twelve blocks, the
// same values.
Block scr_xx, scr_xy, scr_yy;
Block &sxxh = scr_xx, &sxx = scr_xx, &tau_xx = scr_xx, &tau_xxh = scr_xx;
Block &sxyh = scr_xy, &sxy = scr_xy, &tau_xy = scr_xy, &tau_xyh = scr_xy;
Block &syyh = scr_yy, &syy = scr_yy, &tau_yy = scr_yy, &tau_yyh = scr_yy;

using cvec::C4;
using cvec::load;
using cvec::mul;
using cvec::scale;
using cvec::store;

// The complex square z·z: re² − im², re·im + im·re.
CVEC_INLINE C4 sq(C4 z) { return mul(z, z); }

// Strain rates sxx = ∂u/∂x, sxy = ½(∂v/∂x + ∂u/∂y), syy = ∂v/∂y.
CVEC_INLINE void strain_body(const cplx* uh, const cplx* vh, const cplx* ik, const cplx* il) {
  for (int i = 0; i < bs; i += cvec::width) {
    const C4 k = load(ik + i), l = load(il + i), u = load(uh + i), v = load(vh + i);
    store(&sxxh[i], mul(k, u));
    store(&sxyh[i], scale(0.5f, mul(k, v) + mul(l, u)));
    store(&syyh[i], mul(l, v));
  }
}

// vt = cs2·sqrt(2·a), a = (sxx² + 2·sxy²) + syy², then tau = −(2·vt·S). Row by
// row, so that vt holds 2·a for the square roots while the row is in cache.
CVEC_INLINE void stress_body(cplx* vt) {
  for (int r = 0; r < def::nrows; ++r) {
    const int r0 = r * n;
    for (int i = r0; i < r0 + n; i += cvec::width) {
      const C4 a = (sq(load(&sxx[i])) + scale(2.0f, sq(load(&sxy[i])))) + sq(load(&syy[i]));
      store(vt + i, scale(2.0f, a));
    }
    csqrt_n(vt + r0, vt + r0, n);
    for (int i = r0; i < r0 + n; i += cvec::width) {
      const C4 nu = scale(def::cs2, load(vt + i));
      store(vt + i, nu);
      const C4 w = scale(2.0f, nu);
      store(&tau_xx[i], -mul(w, load(&sxx[i])));
      store(&tau_xy[i], -mul(w, load(&sxy[i])));
      store(&tau_yy[i], -mul(w, load(&syy[i])));
    }
  }
}

// The argument blocks; p1, p2, p3 null unless the last pass also projects.
struct Pass {
  cplx *uh, *vh, *vt, *bxc, *byc, *bxp, *byp;
  const cplx *ik, *il;
  const float *p1, *p2, *p3;
};

// Stress divergence, update by subtraction, the history copies, and for a
// projecting pass the projection of the updated pair. bxp and byp are read
// before they are overwritten with this call's tendency; each value goes
// through the operations of the separate passes in their order.
template <bool euler, bool projecting>
CVEC_INLINE void last_pass_body(const Pass& blocks) {
  const Pass a = blocks;  // a local copy, which the stores cannot change
  for (int i = 0; i < bs; i += cvec::width) {
    const C4 k = load(a.ik + i), l = load(a.il + i), xy = load(&tau_xyh[i]);
    const C4 bx = mul(k, load(&tau_xxh[i])) + mul(l, xy);
    const C4 by = mul(k, xy) + mul(l, load(&tau_yyh[i]));
    C4 u, v;
    if constexpr (euler) {
      u = load(a.uh + i) - scale(def::dt, bx);
      v = load(a.vh + i) - scale(def::dt, by);
    } else {
      u = load(a.uh + i) - (scale(def::dtl, bx) - scale(def::dts, load(a.bxp + i)));
      v = load(a.vh + i) - (scale(def::dtl, by) - scale(def::dts, load(a.byp + i)));
    }
    store(a.bxc + i, bx);
    store(a.byc + i, by);
    store(a.bxp + i, bx);
    store(a.byp + i, by);
    if constexpr (projecting) {
      const cvec::R4 p1 = cvec::load_real(a.p1 + i), p2 = cvec::load_real(a.p2 + i),
                     p3 = cvec::load_real(a.p3 + i);
      const C4 uh_t = scale(p1, u) + scale(p2, v);
      const C4 vh_t = scale(p2, u) + scale(p3, v);
      u = uh_t;
      v = vh_t;
    }
    store(a.uh + i, u);
    store(a.vh + i, v);
  }
}

// Each pass in its AVX and its plain build.
CVEC_AVX void strain_avx(const cplx* uh, const cplx* vh, const cplx* ik, const cplx* il) {
  strain_body(uh, vh, ik, il);
}
void strain_base(const cplx* uh, const cplx* vh, const cplx* ik, const cplx* il) {
  strain_body(uh, vh, ik, il);
}
CVEC_AVX void stress_avx(cplx* vt) { stress_body(vt); }
void stress_base(cplx* vt) { stress_body(vt); }
template <bool euler, bool projecting>
CVEC_AVX void last_pass_avx(const Pass& a) {
  last_pass_body<euler, projecting>(a);
}
template <bool euler, bool projecting>
void last_pass_base(const Pass& a) {
  last_pass_body<euler, projecting>(a);
}

// The whole operation; the last pass projects when p1, p2, p3 are given.
template <bool projecting>
void smagorinsky(const Pass& a) {
  const bool avx = cvec::avx();
  avx ? strain_avx(a.uh, a.vh, a.ik, a.il) : strain_base(a.uh, a.vh, a.ik, a.il);
  fft::ifft2(sxxh, sxx);
  fft::ifft2(sxyh, sxy);
  fft::ifft2(syyh, syy);
  avx ? stress_avx(a.vt) : stress_base(a.vt);
  fft::fft2(tau_xx, tau_xxh);
  fft::fft2(tau_xy, tau_xyh);
  fft::fft2(tau_yy, tau_yyh);
  // Forward Euler on the first step of a run, Adams–Bashforth on every other.
  if (def::tt == 1)
    avx ? last_pass_avx<true, projecting>(a) : last_pass_base<true, projecting>(a);
  else
    avx ? last_pass_avx<false, projecting>(a) : last_pass_base<false, projecting>(a);
}

}  // namespace

void diffusion(Block& uh, Block& vh, const def::RealBlock& d) {
  for (int i = 0; i < bs; ++i) {
    uh[i] = rscale(d[i], uh[i]);
    vh[i] = rscale(d[i], vh[i]);
  }
}

// The passes that need no transform in between are fused entry by entry; each
// entry's arithmetic, and so every bit, is that of separate whole-block passes.
// None of the nine argument blocks may be the same block as another.
void eddy_viscosity(Block& uh, Block& vh, Block& vt, Block& bxc, Block& byc, Block& bxp,
                    Block& byp, const Block& ik, const Block& il) {
  smagorinsky<false>({uh.data(), vh.data(), vt.data(), bxc.data(), byc.data(), bxp.data(),
                      byp.data(), ik.data(), il.data(), nullptr, nullptr, nullptr});
}

void eddy_viscosity_proj(Block& uh, Block& vh, Block& vt, Block& bxc, Block& byc, Block& bxp,
                         Block& byp, const Block& ik, const Block& il, const def::RealBlock& p1,
                         const def::RealBlock& p2, const def::RealBlock& p3) {
  smagorinsky<true>({uh.data(), vh.data(), vt.data(), bxc.data(), byc.data(), bxp.data(),
                     byp.data(), ik.data(), il.data(), p1.data(), p2.data(), p3.data()});
}

}  // namespace sgs
