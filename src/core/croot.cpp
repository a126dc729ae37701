#include "core/croot.hpp"

#include <cfloat>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace croot {

using def::cplx;

#ifdef VORTANE_DOUBLE

// In double precision the library's csqrt serves every value: the
// sub-grid stress takes one root per grid point, a small part of its step.
cplx csqrt_lib(cplx z) { return cplx(__builtin_csqrt(z.__rep())); }
cplx csqrt(cplx z) { return csqrt_lib(z); }
void csqrt_n(const cplx* in, cplx* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = csqrt_lib(in[i]);
}
void csqrt_n_sse2(const cplx* in, cplx* out, int count) { csqrt_n(in, out, count); }
void csqrt_n_avx(const cplx* in, cplx* out, int count) { csqrt_n(in, out, count); }
bool avx_supported() { return false; }

#else

namespace {

using def::cplx;

// Bounds of the short path: beyond big the library rescales by 1/4 before
// forming |z|; with both parts below tiny it rescales by 2^24.
constexpr float big = FLT_MAX / 4;
constexpr float tiny = 2 * FLT_MIN;

bool short_path(float x, float y) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  return ax <= big && ay <= big && ax != 0.0f && ay != 0.0f && (ax >= tiny || ay >= tiny);
}

// The library's unscaled general case. For x < 0 it forms d − x, which is the
// same operation as d + |x|; so t = sqrt(0.5·(d + |x|)) serves both signs and
// q = 0.5·(y / t) is the other part: (t, q) for x > 0, (|q|, ±t) otherwise,
// the imaginary part carrying the sign of y.
cplx short_root(float x, float y) {
  const double xd = x, yd = y;
  const float d = float(std::sqrt(xd * xd + yd * yd));
  const float t = std::sqrt(0.5f * (d + std::fabs(x)));
  const float q = 0.5f * (y / t);
  if (x > 0.0f) return {t, q};
  return {std::fabs(q), std::copysign(t, y)};
}

// Entries the vector kernel could not take, one by one.
void mend(const cplx* in, cplx* out, int count) {
  for (int i = 0; i < count; ++i)
    if (!short_path(in[i].real(), in[i].imag())) out[i] = csqrt_lib(in[i]);
}

void scalar_n(const cplx* in, cplx* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = csqrt(in[i]);
}

}  // namespace

cplx csqrt_lib(cplx z) { return cplx(__builtin_csqrtf(z.__rep())); }

cplx csqrt(cplx z) {
  const float x = z.real(), y = z.imag();
  return short_path(x, y) ? short_root(x, y) : csqrt_lib(z);
}

#if defined(__x86_64__)

// Four values per pass: parts split into x and y lanes, |z| in double lanes,
// then the float steps of short_root with a select on the sign of x. When a
// lane is outside the short path, the group's inputs are saved before the
// store (in and out may be the same array) and those lanes are recomputed by
// csqrtf.
void csqrt_n_sse2(const cplx* in, cplx* out, int count) {
  const __m128 absm = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 sgnm = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  const __m128 vbig = _mm_set1_ps(big), vtiny = _mm_set1_ps(tiny);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const float* p = reinterpret_cast<const float*>(in + i);
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    const __m128 x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 ax = _mm_and_ps(x, absm), ay = _mm_and_ps(y, absm);
    const __m128 ok = _mm_and_ps(
        _mm_and_ps(_mm_cmple_ps(ax, vbig), _mm_cmple_ps(ay, vbig)),
        _mm_and_ps(_mm_and_ps(_mm_cmpneq_ps(ax, zero), _mm_cmpneq_ps(ay, zero)),
                   _mm_or_ps(_mm_cmpge_ps(ax, vtiny), _mm_cmpge_ps(ay, vtiny))));
    const __m128d xl = _mm_cvtps_pd(x), yl = _mm_cvtps_pd(y);
    const __m128d xh = _mm_cvtps_pd(_mm_movehl_ps(x, x)), yh = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    const __m128d dl = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xl, xl), _mm_mul_pd(yl, yl)));
    const __m128d dh = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xh, xh), _mm_mul_pd(yh, yh)));
    const __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(dl), _mm_cvtpd_ps(dh));
    const __m128 t = _mm_sqrt_ps(_mm_mul_ps(half, _mm_add_ps(d, ax)));
    const __m128 q = _mm_mul_ps(half, _mm_div_ps(y, t));
    const __m128 pos = _mm_cmpgt_ps(x, zero);
    const __m128 re = _mm_or_ps(_mm_and_ps(pos, t), _mm_andnot_ps(pos, _mm_and_ps(q, absm)));
    const __m128 imn = _mm_or_ps(_mm_and_ps(y, sgnm), t);
    const __m128 im = _mm_or_ps(_mm_and_ps(pos, q), _mm_andnot_ps(pos, imn));
    float* o = reinterpret_cast<float*>(out + i);
    if (_mm_movemask_ps(ok) == 0xf) {
      _mm_storeu_ps(o, _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(o + 4, _mm_unpackhi_ps(re, im));
    } else {
      cplx z[4];
      _mm_storeu_ps(reinterpret_cast<float*>(z), a);
      _mm_storeu_ps(reinterpret_cast<float*>(z) + 4, b);
      _mm_storeu_ps(o, _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(o + 4, _mm_unpackhi_ps(re, im));
      mend(z, out + i, 4);
    }
  }
  scalar_n(in + i, out + i, count - i);
}

// The same steps eight values at a time. The in-lane shuffles put the values
// in the order 0 1 4 5 | 2 3 6 7, and the unpacks at the end restore it.
__attribute__((target("avx"))) void csqrt_n_avx(const cplx* in, cplx* out, int count) {
  const __m256 absm = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 sgnm = _mm256_castsi256_ps(_mm256_set1_epi32(int(0x80000000u)));
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 vbig = _mm256_set1_ps(big), vtiny = _mm256_set1_ps(tiny);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const float* p = reinterpret_cast<const float*>(in + i);
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    const __m256 x = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 y = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 ax = _mm256_and_ps(x, absm), ay = _mm256_and_ps(y, absm);
    const __m256 ok = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(ax, vbig, _CMP_LE_OQ), _mm256_cmp_ps(ay, vbig, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(ax, zero, _CMP_NEQ_UQ),
                                    _mm256_cmp_ps(ay, zero, _CMP_NEQ_UQ)),
                      _mm256_or_ps(_mm256_cmp_ps(ax, vtiny, _CMP_GE_OQ),
                                   _mm256_cmp_ps(ay, vtiny, _CMP_GE_OQ))));
    const __m256d xl = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
    const __m256d yl = _mm256_cvtps_pd(_mm256_castps256_ps128(y));
    const __m256d xh = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
    const __m256d yh = _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1));
    const __m256d dl = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xl, xl), _mm256_mul_pd(yl, yl)));
    const __m256d dh = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xh, xh), _mm256_mul_pd(yh, yh)));
    const __m256 d =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(dl)), _mm256_cvtpd_ps(dh), 1);
    const __m256 t = _mm256_sqrt_ps(_mm256_mul_ps(half, _mm256_add_ps(d, ax)));
    const __m256 q = _mm256_mul_ps(half, _mm256_div_ps(y, t));
    const __m256 pos = _mm256_cmp_ps(x, zero, _CMP_GT_OQ);
    const __m256 re = _mm256_blendv_ps(_mm256_and_ps(q, absm), t, pos);
    const __m256 im = _mm256_blendv_ps(_mm256_or_ps(_mm256_and_ps(y, sgnm), t), q, pos);
    float* o = reinterpret_cast<float*>(out + i);
    if (_mm256_movemask_ps(ok) == 0xff) {
      _mm256_storeu_ps(o, _mm256_unpacklo_ps(re, im));
      _mm256_storeu_ps(o + 8, _mm256_unpackhi_ps(re, im));
    } else {
      cplx z[8];
      _mm256_storeu_ps(reinterpret_cast<float*>(z), a);
      _mm256_storeu_ps(reinterpret_cast<float*>(z) + 8, b);
      _mm256_storeu_ps(o, _mm256_unpacklo_ps(re, im));
      _mm256_storeu_ps(o + 8, _mm256_unpackhi_ps(re, im));
      mend(z, out + i, 8);
    }
  }
  scalar_n(in + i, out + i, count - i);
}

bool avx_supported() { return __builtin_cpu_supports("avx"); }

void csqrt_n(const cplx* in, cplx* out, int count) {
  static const bool avx = avx_supported();
  if (avx)
    csqrt_n_avx(in, out, count);
  else
    csqrt_n_sse2(in, out, count);
}

#else

void csqrt_n_sse2(const cplx* in, cplx* out, int count) { scalar_n(in, out, count); }
void csqrt_n_avx(const cplx* in, cplx* out, int count) { scalar_n(in, out, count); }
bool avx_supported() { return false; }
void csqrt_n(const cplx* in, cplx* out, int count) { scalar_n(in, out, count); }

#endif

#endif  // VORTANE_DOUBLE

}  // namespace croot

}  // namespace VORTANE_PRECISION
}  // namespace vortane
