// Neighbouring complex values of a block in one 32-byte vector (four in
// single precision, two in double), for the element-wise passes of the flow
// operators. Every operation acts lane by
// lane with the operands, order and rounding of the scalar formula it stands
// for, so a pass written with these gives the bits of the same pass written
// value by value:
//   mul(p, q)   def::cmul(p, q)    re = pr·qr − pi·qi, im = pr·qi + pi·qr
//   scale(x, z) def::rscale(x, z)  both parts times the real x
//   +, −, unary − part by part.
// Vector extensions, in the forms GCC and clang both take: without AVX a
// vector is two SSE2 registers, and a pass compiled with the `avx` target
// attribute uses one AVX register. No operation here fuses a multiply with an
// add (-ffp-contract=off).
#pragma once

#include <cstring>

#include "core/def.hpp"
#include "core/threads.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

// A pass is written once, as an always-inline body, and instantiated twice:
// plainly and inside a function marked CVEC_AVX, chosen at run time by avx().
#if defined(__x86_64__) || defined(__i386__)
#define CVEC_AVX __attribute__((target("avx")))
#else
#define CVEC_AVX
#endif
#define CVEC_INLINE inline __attribute__((always_inline))

// 32-byte vectors as values of inline functions: the ABI note GCC gives for
// them concerns calls between separately compiled functions, which the
// always-inline helpers never make. The note is silenced for the rest of the
// including source file, where the passes use the helpers; include this
// header from source files only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cvec {

// Values per vector: every pass runs over a block in steps of `width`
// positions, starting at 0; a block's size is a multiple of it (whole rows
// of a multiple of 8 values). Four complex floats or two complex doubles:
// 32 bytes, one AVX register, in either precision.
inline constexpr int width = def::double_precision ? 2 : 4;

// 2·width reals.
using V8 = def::real __attribute__((vector_size(32)));

// Complex values z0 … z3 as (re0, im0, re1, im1, re2, im2, re3, im3); in
// double z0, z1 as (re0, im0, re1, im1).
struct C4 {
  V8 v;
};
// Real factors x0 … x3 of four complex values (x0, x1 of two in double),
// each repeated for both parts.
struct R4 {
  V8 v;
};

CVEC_INLINE C4 load(const def::cplx* p) {
  C4 z;
  std::memcpy(&z.v, p, sizeof z.v);
  return z;
}
CVEC_INLINE void store(def::cplx* p, C4 z) { std::memcpy(static_cast<void*>(p), &z.v, sizeof z.v); }
CVEC_INLINE R4 load_real(const def::real* p) {
  using V4 = def::real __attribute__((vector_size(16)));
  V4 x;
  std::memcpy(&x, p, sizeof x);
#ifdef VORTANE_DOUBLE
  return {__builtin_shufflevector(x, x, 0, 0, 1, 1)};
#else
  return {__builtin_shufflevector(x, x, 0, 0, 1, 1, 2, 2, 3, 3)};
#endif
}

CVEC_INLINE C4 operator+(C4 a, C4 b) { return {a.v + b.v}; }
CVEC_INLINE C4 operator-(C4 a, C4 b) { return {a.v - b.v}; }
CVEC_INLINE C4 operator-(C4 a) { return {-a.v}; }
CVEC_INLINE C4 scale(def::real x, C4 z) { return {x * z.v}; }
CVEC_INLINE C4 scale(R4 x, C4 z) { return {x.v * z.v}; }

// Real parts in both lanes of each value, imaginary parts in both lanes.
// The shuffles take constant lane indices, a form GCC and clang both accept;
// in a two-operand shuffle the lanes of b follow those of a.
#ifdef VORTANE_DOUBLE
CVEC_INLINE V8 re2(C4 z) { return __builtin_shufflevector(z.v, z.v, 0, 0, 2, 2); }
CVEC_INLINE V8 im2(C4 z) { return __builtin_shufflevector(z.v, z.v, 1, 1, 3, 3); }
// Real lanes of a, imaginary lanes of b.
CVEC_INLINE C4 blend(V8 a, V8 b) { return {__builtin_shufflevector(a, b, 0, 5, 2, 7)}; }
// The parts of each value swapped.
CVEC_INLINE V8 swap(V8 q) { return __builtin_shufflevector(q, q, 1, 0, 3, 2); }
#else
CVEC_INLINE V8 re2(C4 z) { return __builtin_shufflevector(z.v, z.v, 0, 0, 2, 2, 4, 4, 6, 6); }
CVEC_INLINE V8 im2(C4 z) { return __builtin_shufflevector(z.v, z.v, 1, 1, 3, 3, 5, 5, 7, 7); }
// Real lanes of a, imaginary lanes of b.
CVEC_INLINE C4 blend(V8 a, V8 b) {
  return {__builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15)};
}
// The parts of each value swapped.
CVEC_INLINE V8 swap(V8 q) { return __builtin_shufflevector(q, q, 1, 0, 3, 2, 5, 4, 7, 6); }
#endif

// With s = pr·q = (pr·qr, pr·qi) and t = pi·(qi, qr) = (pi·qi, pi·qr):
// re = s − t in the real lanes, im = s + t in the imaginary lanes.
CVEC_INLINE C4 mul(C4 p, C4 q) {
  const V8 qs = swap(q.v);
  const V8 s = re2(p) * q.v, t = im2(p) * qs;
  return blend(s - t, s + t);
}

// Cleared, every pass runs its plain build even where AVX is available: the
// tests compare the two builds bit for bit.
inline bool allow_avx = true;

// True when the passes take their AVX build: the processor runs AVX code and
// allow_avx is set.
inline bool avx() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("avx");
  return yes && allow_avx;
#else
  return false;
#endif
}

// A pass is a value with a CVEC_INLINE member run(begin, end) over the values
// [begin, end) of its blocks: run_pass instantiates its body in a plain and
// an AVX build and calls the one that avx() selects, on the whole range or,
// with several threads, on one chunk per thread. Every value's arithmetic is
// independent of every other's, so any split gives the same bits.
template <class Pass>
CVEC_AVX void run_avx(const Pass& p, int begin, int end) {
  p.run(begin, end);
}
template <class Pass>
void run_base(const Pass& p, int begin, int end) {
  p.run(begin, end);
}

// The chunk [begin, end) of thread t of nt over size values, each end a
// multiple of grain (a multiple of width: whole vectors, or whole rows for a
// pass that works row by row); the last chunk takes what remains.
inline void chunk(int size, int grain, int t, int nt, int& begin, int& end) {
  const int units = size / grain;
  begin = int((long long)units * t / nt) * grain;
  end = t + 1 == nt ? size : int((long long)units * (t + 1) / nt) * grain;
}

// The pass over [begin, end) on the calling thread alone.
template <class Pass>
void run_range(const Pass& p, int begin, int end) {
  avx() ? run_avx(p, begin, end) : run_base(p, begin, end);
}

// The pass over [0, size), split among the threads of the process (threads::
// count(), one by default) in chunks of whole grains.
template <class Pass>
void run_pass(const Pass& p, int size, int grain = width) {
  const int nt = threads::count();
  if (nt <= 1 || size < 2 * grain) {
    avx() ? run_avx(p, 0, size) : run_base(p, 0, size);
    return;
  }
#pragma omp parallel num_threads(nt)
  {
    int begin = 0, end = 0;
    chunk(size, grain, threads::id(), threads::team(), begin, end);
    if (begin < end) avx() ? run_avx(p, begin, end) : run_base(p, begin, end);
  }
}

}  // namespace cvec

}  // namespace VORTANE_PRECISION
}  // namespace vortane
