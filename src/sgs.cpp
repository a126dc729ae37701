#include "sgs.hpp"

#include "csqrt.hpp"
#include "fft.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sgs {
namespace {

using def::Block;
using def::bs;
using def::cplx;
using def::n;
using def::rscale;

// Work blocks of eddy_viscosity, one set for the whole run: spectral and
// physical strain rates, physical and spectral stresses. Each is written in
// full before it is read within a call.
Block sxxh, sxyh, syyh;
Block sxx, sxy, syy;
Block tau_xx, tau_xy, tau_yy;
Block tau_xxh, tau_xyh, tau_yyh;

// Two neighbouring complex values of a block, the unit of the element-wise
// passes. mul is the full product of def::cmul and scale the real scaling of
// def::rscale, with the same roundings lane by lane; sums, differences and
// the negation act part by part. Blocks are page-aligned and every pass
// starts at an even position, so the pairs are 16-byte aligned.
#if defined(__x86_64__)
struct C2 {
  __m128 v;
};
inline C2 load(const cplx* p) { return {_mm_load_ps(reinterpret_cast<const float*>(p))}; }
inline void store(cplx* p, C2 a) { _mm_store_ps(reinterpret_cast<float*>(p), a.v); }
inline C2 operator+(C2 a, C2 b) { return {_mm_add_ps(a.v, b.v)}; }
inline C2 operator-(C2 a, C2 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline C2 operator-(C2 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline C2 scale(float x, C2 z) { return {_mm_mul_ps(_mm_set1_ps(x), z.v)}; }
// (pr·qr − pi·qi, pr·qi + pi·qr): the products rounded, then the second
// one, its sign flipped in the real lanes, added (x − y is x + (−y)).
inline C2 mul(C2 p, C2 q) {
  const __m128 re_sign = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
  const __m128 pr = _mm_shuffle_ps(p.v, p.v, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 pi = _mm_shuffle_ps(p.v, p.v, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 qs = _mm_shuffle_ps(q.v, q.v, _MM_SHUFFLE(2, 3, 0, 1));
  return {_mm_add_ps(_mm_mul_ps(pr, q.v), _mm_xor_ps(_mm_mul_ps(pi, qs), re_sign))};
}
#else
struct C2 {
  cplx a, b;
};
inline C2 load(const cplx* p) { return {p[0], p[1]}; }
inline void store(cplx* p, C2 z) {
  p[0] = z.a;
  p[1] = z.b;
}
inline C2 operator+(C2 x, C2 y) { return {x.a + y.a, x.b + y.b}; }
inline C2 operator-(C2 x, C2 y) { return {x.a - y.a, x.b - y.b}; }
inline C2 operator-(C2 x) { return {-x.a, -x.b}; }
inline C2 scale(float f, C2 z) { return {def::rscale(f, z.a), def::rscale(f, z.b)}; }
inline C2 mul(C2 p, C2 q) { return {def::cmul(p.a, q.a), def::cmul(p.b, q.b)}; }
#endif

// The complex square z·z: re² − im², re·im + im·re.
inline C2 sq(C2 z) { return mul(z, z); }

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
  // Strain rates sxx = ∂u/∂x, sxy = ½(∂v/∂x + ∂u/∂y), syy = ∂v/∂y.
  for (int i = 0; i < bs; i += 2) {
    const C2 k = load(&ik[i]), l = load(&il[i]), u = load(&uh[i]), v = load(&vh[i]);
    store(&sxxh[i], mul(k, u));
    store(&sxyh[i], scale(0.5f, mul(k, v) + mul(l, u)));
    store(&syyh[i], mul(l, v));
  }
  fft::ifft2(sxxh, sxx);
  fft::ifft2(sxyh, sxy);
  fft::ifft2(syyh, syy);

  // vt = cs2·sqrt(2·a), a = (sxx² + 2·sxy²) + syy², then tau = −(2·vt·S). Row by
  // row, so that vt holds 2·a for the square roots while the row is in cache.
  for (int r = 0; r < def::nrows; ++r) {
    const int r0 = r * n;
    for (int i = r0; i < r0 + n; i += 2) {
      const C2 a = (sq(load(&sxx[i])) + scale(2.0f, sq(load(&sxy[i])))) + sq(load(&syy[i]));
      store(&vt[i], scale(2.0f, a));
    }
    csqrt_n(vt.data() + r0, vt.data() + r0, n);
    for (int i = r0; i < r0 + n; i += 2) {
      const C2 nu = scale(def::cs2, load(&vt[i]));
      store(&vt[i], nu);
      const C2 w = scale(2.0f, nu);
      store(&tau_xx[i], -mul(w, load(&sxx[i])));
      store(&tau_xy[i], -mul(w, load(&sxy[i])));
      store(&tau_yy[i], -mul(w, load(&syy[i])));
    }
  }
  fft::fft2(tau_xx, tau_xxh);
  fft::fft2(tau_xy, tau_xyh);
  fft::fft2(tau_yy, tau_yyh);

  // Stress divergence, update by subtraction, and the history copies. bxp and
  // byp are read before they are overwritten with this call's tendency.
  const bool euler = def::tt == 1;
  for (int i = 0; i < bs; i += 2) {
    const C2 k = load(&ik[i]), l = load(&il[i]), xy = load(&tau_xyh[i]);
    const C2 bx = mul(k, load(&tau_xxh[i])) + mul(l, xy);
    const C2 by = mul(k, xy) + mul(l, load(&tau_yyh[i]));
    if (euler) {
      store(&uh[i], load(&uh[i]) - scale(def::dt, bx));
      store(&vh[i], load(&vh[i]) - scale(def::dt, by));
    } else {
      store(&uh[i], load(&uh[i]) - (scale(def::dtl, bx) - scale(def::dts, load(&bxp[i]))));
      store(&vh[i], load(&vh[i]) - (scale(def::dtl, by) - scale(def::dts, load(&byp[i]))));
    }
    store(&bxc[i], bx);
    store(&byc[i], by);
    store(&bxp[i], bx);
    store(&byp[i], by);
  }
}

}  // namespace sgs
