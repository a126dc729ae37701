// Principal complex square root, bit for bit the C library's csqrtf, for the
// eddy viscosity of the sub-grid stress (one root per grid point per step).
#pragma once

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace croot {

// The C library's csqrtf itself.
def::cplx csqrt_lib(def::cplx z);

// sqrt(z) with the bits of csqrtf for every input. Finite inputs with both
// parts non-zero and of ordinary size take a short path that repeats the
// library's own operations, (float)sqrt((double)x·x + (double)y·y) for |z|,
// then sqrt(0.5·(|z| + |x|)) and 0.5·(y / that); zeros of either part,
// parts beyond FLT_MAX/4, inputs with both parts below 2·FLT_MIN and
// non-finite inputs go to csqrtf. In the double build csqrt and every
// kernel below are the library's csqrt itself.
def::cplx csqrt(def::cplx z);

// out[i] = csqrt(in[i]) for i < count, several values at a time. in and out
// may be the same array; otherwise they must not overlap.
void csqrt_n(const def::cplx* in, def::cplx* out, int count);

// The vector kernels behind csqrt_n, for the tests: the SSE2 one runs on
// every x86-64 processor, the AVX one only where avx_supported() is true.
void csqrt_n_sse2(const def::cplx* in, def::cplx* out, int count);
void csqrt_n_avx(const def::cplx* in, def::cplx* out, int count);
bool avx_supported();

}  // namespace croot

}  // namespace VORTANE_PRECISION
}  // namespace vortane
