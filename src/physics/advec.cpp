#include "physics/advec.hpp"

namespace advec {
namespace {

using cvec::C4;
using def::cplx;

// uur = ur·ur, uvr = ur·vr, vvr = vr·vr as full complex products, the
// imaginary parts of ur and vr carried. With ur = a + ib, vr = c + ie:
// uur = (a·a − b·b, 2·(b·a)), uvr = (a·c − b·e, b·c + a·e),
// vvr = (c·c − e·e, 2·(e·c)); 2·x is formed as x + x, the same value.
// uur and vvr take the places of ur and vr.
struct Products {
  cplx *u, *v, *uv;
  int size;
  CVEC_INLINE void run(int begin, int end) const {
    cplx *ur = u, *vr = v, *uvr = uv;
    for (int i = begin; i < end; i += cvec::width) {
      const C4 a4 = cvec::load(ur + i), v4 = cvec::load(vr + i);
      const cvec::V8 a = cvec::re2(a4), b = cvec::im2(a4), c = cvec::re2(v4), e = cvec::im2(v4);
      const cvec::V8 ba = b * a, ec = e * c;
      cvec::store(ur + i, cvec::blend(a * a - b * b, ba + ba));
      cvec::store(uvr + i, cvec::blend(a * c - b * e, b * c + a * e));
      cvec::store(vr + i, cvec::blend(c * c - e * e, ec + ec));
    }
  }
};

// The products of the real parts alone, uur = (a·a, 0), uvr = (a·c, 0),
// vvr = (c·c, 0): the products of a dealiased run. The imaginary parts that
// rounding gives the physical velocity then never feed back into the
// nonlinear term; carried along, they grow at the rate at which nearby
// flows part (the flow's Lyapunov rate) and in a long forced run reach the
// size of the flow itself.
struct RealProducts {
  cplx *u, *v, *uv;
  int size;
  CVEC_INLINE void run(int begin, int end) const {
    cplx *ur = u, *vr = v, *uvr = uv;
    const cvec::V8 zero{};
    for (int i = begin; i < end; i += cvec::width) {
      const C4 a4 = cvec::load(ur + i), v4 = cvec::load(vr + i);
      const cvec::V8 a = cvec::re2(a4), c = cvec::re2(v4);
      cvec::store(ur + i, cvec::blend(a * a, zero));
      cvec::store(uvr + i, cvec::blend(a * c, zero));
      cvec::store(vr + i, cvec::blend(c * c, zero));
    }
  }
};

struct Blocks {
  update::Advanced adv;  // uh, vh, axc, ayc, axp, ayp
  const cplx *fxh, *fyh, *ik, *il, *uuh, *uvh, *vvh;
  int size;
};

// Tendencies, time step and history copy, and the closing operations, fused
// into one pass over distinct blocks. Every block is touched only at the
// values being processed, and for each value the operations run in the order
// of the separate passes (tendencies, uh and vh update, copy of the history
// after the update, the closing of the advanced pair), so the results are
// those of the separate passes, bit for bit.
template <bool euler, bool damp, bool projecting>
struct LastPass {
  Blocks b;
  update::Closing c;
  CVEC_INLINE void run(int begin, int end) const {
    using cvec::load;
    const Blocks a = b;  // a local copy, which the stores cannot change
    for (int i = begin; i < end; i += cvec::width) {
      const C4 k = load(a.ik + i), l = load(a.il + i), uv = load(a.uvh + i);
      // −∂(uu)/∂x − ∂(uv)/∂y + fx: the first product negated, the second
      // subtracted, the forcing added last; likewise for y.
      const C4 ax = (-cvec::mul(k, load(a.uuh + i)) - cvec::mul(l, uv)) + load(a.fxh + i);
      const C4 ay = (-cvec::mul(k, uv) - cvec::mul(l, load(a.vvh + i))) + load(a.fyh + i);
      update::finish<euler, true, damp, projecting>(a.adv, c, i, ax, ay);
    }
  }
};

}  // namespace

Advection::Advection(fft::Transforms& t, bool real_products)
    : t_(t),
      real_products_(real_products),
      scr_u_(grid::make_block(t.grid())),
      scr_v_(grid::make_block(t.grid())),
      scr_uv_(grid::make_block(t.grid())) {}

// ur, then vr with the products of each strip of rows formed as soon as the
// inverse transform has written it (ur is whole by then), then the forward
// transforms of uur and uvr. The transform of vvr is the caller's, with the
// pass that follows it.
void Advection::products_in_spectral_space(const Block& uh, const Block& vh) {
  const int n = t_.grid().n;
  t_.ifft2(uh, scr_u_);  // ur
  const Products full{scr_u_.data(), scr_v_.data(), scr_uv_.data(), scr_u_.size()};
  const RealProducts real{scr_u_.data(), scr_v_.data(), scr_uv_.data(), scr_u_.size()};
  auto products = [&](int r0, int r1) {
    real_products_ ? cvec::run_range(real, r0 * n, r1 * n) : cvec::run_range(full, r0 * n, r1 * n);
  };
  t_.ifft2(vh, scr_v_, products);  // vr, then uur, uvr, vvr
  t_.fft2(scr_u_, scr_u_);         // uuh
  t_.fft2(scr_uv_, scr_uv_);       // uvh
}

void Advection::advection(Block& uh, Block& vh, Block& axc, Block& ayc, Block& axp, Block& ayp,
                          const Block& fxh, const Block& fyh, const Block& ik, const Block& il,
                          int tt, const update::Scheme& s, const update::Closing& c) {
  products_in_spectral_space(uh, vh);
  const Blocks b{{uh.data(), vh.data(), axc.data(), ayc.data(), axp.data(), ayp.data(), s},
                 fxh.data(),
                 fyh.data(),
                 ik.data(),
                 il.data(),
                 scr_u_.data(),
                 scr_uv_.data(),
                 scr_v_.data(),
                 uh.size()};
  // vvh, and the last pass over each strip of its rows as soon as it is
  // written (uuh and uvh are whole by then).
  const int n = t_.grid().n;
  update::dispatch_to<LastPass>(b, tt == 1, c, [&](const auto& pass) {
    t_.fft2(scr_v_, scr_v_, [&](int r0, int r1) { cvec::run_range(pass, r0 * n, r1 * n); });
  });
}

}  // namespace advec
