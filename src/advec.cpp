#include "advec.hpp"

#include "cvec.hpp"
#include "fft.hpp"

namespace advec {
namespace {

using cvec::C4;
using def::Block;
using def::cplx;
using def::RealBlock;

// Scratch of one call: three blocks, each completely overwritten before it is
// read, that hold in turn the physical velocity (transposed physical layout),
// its quadratic products (the same layout) and their forward transforms
// (spectral layout): ur, then uur, then uuh in one; vr, vvr, vvh in the
// second; uvr, uvh in the third. The products pass reads ur(i) and vr(i)
// before it writes uur(i) and vvr(i) in their place, and the forward
// transforms run in place; a smaller working set than eight blocks, the same
// values.
Block scr_u, scr_v, scr_uv;
Block &ur = scr_u, &uur = scr_u, &uuh = scr_u;
Block &vr = scr_v, &vvr = scr_v, &vvh = scr_v;
Block &uvr = scr_uv, &uvh = scr_uv;

// uur = ur·ur, uvr = ur·vr, vvr = vr·vr as full complex products, the
// imaginary parts of ur and vr carried. With ur = a + ib, vr = c + ie:
// uur = (a·a − b·b, 2·(b·a)), uvr = (a·c − b·e, b·c + a·e),
// vvr = (c·c − e·e, 2·(e·c)); 2·x is formed as x + x, the same value.
CVEC_INLINE void products_body() {
  for (int i = 0; i < def::bs; i += cvec::width) {
    const C4 u = cvec::load(&ur[i]), v = cvec::load(&vr[i]);
    const cvec::V8 a = cvec::re2(u), b = cvec::im2(u), c = cvec::re2(v), e = cvec::im2(v);
    const cvec::V8 ba = b * a, ec = e * c;
    cvec::store(&uur[i], cvec::blend(a * a - b * b, ba + ba));
    cvec::store(&uvr[i], cvec::blend(a * c - b * e, b * c + a * e));
    cvec::store(&vvr[i], cvec::blend(c * c - e * e, ec + ec));
  }
}
CVEC_AVX void products_avx() { products_body(); }
void products_base() { products_body(); }

// The blocks of the last pass. d, p1, p2, p3 are null unless the pass also
// applies the viscous factor and the projection.
struct Pass {
  cplx *uh, *vh, *axc, *ayc, *axp, *ayp;
  const cplx *fxh, *fyh, *ik, *il, *uuh, *uvh, *vvh;
  const float *d, *p1, *p2, *p3;
};

// Tendencies, time step and history copy, and for a closing pass the viscous
// factor and the projection, fused into one pass over distinct blocks. Every
// block is touched only at the values being processed, and for each value
// the operations run in the order of the separate passes (tendencies, uh and
// vh update, copy of the history after the update, uh and vh times d, the
// projection from the pair as diffused), so the results are those of the
// separate passes, bit for bit.
template <bool euler, bool closing>
CVEC_INLINE void last_pass_body(const Pass& blocks) {
  using cvec::load;
  using cvec::scale;
  using cvec::store;
  const Pass a = blocks;  // a local copy, which the stores cannot change
  for (int i = 0; i < def::bs; i += cvec::width) {
    const C4 k = load(a.ik + i), l = load(a.il + i), uv = load(a.uvh + i);
    // −∂(uu)/∂x − ∂(uv)/∂y + fx: the first product negated, the second
    // subtracted, the forcing added last; likewise for y.
    const C4 ax = (-cvec::mul(k, load(a.uuh + i)) - cvec::mul(l, uv)) + load(a.fxh + i);
    const C4 ay = (-cvec::mul(k, uv) - cvec::mul(l, load(a.vvh + i))) + load(a.fyh + i);
    C4 u, v;
    if constexpr (euler) {
      u = load(a.uh + i) + scale(def::dt, ax);
      v = load(a.vh + i) + scale(def::dt, ay);
    } else {
      // The increment is formed first, then added to the old value.
      u = load(a.uh + i) + (scale(def::dtl, ax) - scale(def::dts, load(a.axp + i)));
      v = load(a.vh + i) + (scale(def::dtl, ay) - scale(def::dts, load(a.ayp + i)));
    }
    store(a.axc + i, ax);
    store(a.ayc + i, ay);
    store(a.axp + i, ax);
    store(a.ayp + i, ay);
    if constexpr (closing) {
      const cvec::R4 d = cvec::load_real(a.d + i);
      const cvec::R4 p1 = cvec::load_real(a.p1 + i), p2 = cvec::load_real(a.p2 + i),
                     p3 = cvec::load_real(a.p3 + i);
      u = scale(d, u);
      v = scale(d, v);
      const C4 uh_t = scale(p1, u) + scale(p2, v);
      const C4 vh_t = scale(p2, u) + scale(p3, v);
      u = uh_t;
      v = vh_t;
    }
    store(a.uh + i, u);
    store(a.vh + i, v);
  }
}
template <bool euler, bool closing>
CVEC_AVX void last_pass_avx(const Pass& a) {
  last_pass_body<euler, closing>(a);
}
template <bool euler, bool closing>
void last_pass_base(const Pass& a) {
  last_pass_body<euler, closing>(a);
}

// Forward Euler on the first step of a run, Adams–Bashforth on every other.
template <bool closing>
void last_pass(const Pass& a) {
  const bool euler = def::tt == 1;
  if (cvec::avx())
    euler ? last_pass_avx<true, closing>(a) : last_pass_avx<false, closing>(a);
  else
    euler ? last_pass_base<true, closing>(a) : last_pass_base<false, closing>(a);
}

// The transforms and the products: uuh, uvh, vvh from uh, vh.
void products_in_spectral_space(const Block& uh, const Block& vh) {
  fft::ifft2(uh, ur);
  fft::ifft2(vh, vr);
  if (cvec::avx())
    products_avx();
  else
    products_base();
  fft::fft2(uur, uuh);
  fft::fft2(uvr, uvh);
  fft::fft2(vvr, vvh);
}

}  // namespace

void advection(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
               const Block& fxh, const Block& fyh, const Block& ik, const Block& il) {
  products_in_spectral_space(uh, vh);
  last_pass<false>({uh.data(), vh.data(), axc.data(), ayc.data(), axp.data(), ayp.data(),
                    fxh.data(), fyh.data(), ik.data(), il.data(), uuh.data(), uvh.data(),
                    vvh.data(), nullptr, nullptr, nullptr, nullptr});
}

void advection_diffusion_proj(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp,
                              Block& ayp, const Block& fxh, const Block& fyh, const Block& ik,
                              const Block& il, const RealBlock& d, const RealBlock& p1,
                              const RealBlock& p2, const RealBlock& p3) {
  products_in_spectral_space(uh, vh);
  last_pass<true>({uh.data(), vh.data(), axc.data(), ayc.data(), axp.data(), ayp.data(),
                   fxh.data(), fyh.data(), ik.data(), il.data(), uuh.data(), uvh.data(),
                   vvh.data(), d.data(), p1.data(), p2.data(), p3.data()});
}

}  // namespace advec
