#include "advec.hpp"

#include "fft.hpp"

namespace advec {
namespace {

using def::Block;
using def::cplx;
using def::load;
using def::store;

// Scratch of one call, each block completely overwritten before it is read.
Block ur, vr;           // physical velocity, transposed physical layout
Block uur, uvr, vvr;    // its quadratic products, transposed physical layout
Block uuh, uvh, vvh;    // their forward transforms, spectral layout

// Tendencies, time step and history copy, fused into one pass over distinct
// blocks. Every block is touched only at the element being processed, and
// within the element the operations run in the order of the separate passes
// (tendencies, uh and vh update, copy of the history after the update), so the
// results are those of three passes, bit for bit.
template <bool euler>
void tendency_and_step(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
                       const Block& fxh, const Block& fyh, const Block& ik, const Block& il) {
  for (int i = 0; i < def::bs; ++i) {
    // −∂(uu)/∂x − ∂(uv)/∂y + fx: the first product negated, the second
    // subtracted, the forcing added last; likewise for y.
    const cplx ax = (-def::cmul(ik[i], uuh[i]) - def::cmul(il[i], uvh[i])) + load(fxh[i]);
    const cplx ay = (-def::cmul(ik[i], uvh[i]) - def::cmul(il[i], vvh[i])) + load(fyh[i]);
    store(axc[i], ax);
    store(ayc[i], ay);
    if constexpr (euler) {
      store(uh[i], load(uh[i]) + def::rscale(def::dt, ax));
      store(vh[i], load(vh[i]) + def::rscale(def::dt, ay));
    } else {
      // The increment is formed first, then added to the old value.
      store(uh[i], load(uh[i]) + (def::rscale(def::dtl, ax) - def::rscale(def::dts, load(axp[i]))));
      store(vh[i], load(vh[i]) + (def::rscale(def::dtl, ay) - def::rscale(def::dts, load(ayp[i]))));
    }
    store(axp[i], ax);
    store(ayp[i], ay);
  }
}

}  // namespace

void advection(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
               const Block& fxh, const Block& fyh, const Block& ik, const Block& il) {
  fft::ifft2(uh, ur);
  fft::ifft2(vh, vr);

  // Full complex products; the imaginary parts of ur and vr are carried.
  for (int i = 0; i < def::bs; ++i) {
    const float a = ur[i].real(), b = ur[i].imag();
    const float c = vr[i].real(), e = vr[i].imag();
    uur[i] = {a * a - b * b, 2.0f * (b * a)};
    uvr[i] = {a * c - b * e, b * c + a * e};
    vvr[i] = {c * c - e * e, 2.0f * (e * c)};
  }

  fft::fft2(uur, uuh);
  fft::fft2(uvr, uvh);
  fft::fft2(vvr, vvh);

  // Forward Euler on the first step of a run, Adams–Bashforth on every other.
  if (def::tt == 1)
    tendency_and_step<true>(uh, vh, axc, ayc, axp, ayp, fxh, fyh, ik, il);
  else
    tendency_and_step<false>(uh, vh, axc, ayc, axp, ayp, fxh, fyh, ik, il);
}

}  // namespace advec
