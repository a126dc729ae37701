#include "physics/advec.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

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

// ku = Re ur, kv = Re vr: the physical velocity kept for the tracers,
// before the products take its place.
struct Keep {
  const cplx *u, *v;
  def::real *ku, *kv;
  CVEC_INLINE void run(int begin, int end) const {
    // The real parts at the even places of the values' parts.
    const def::real* pu = reinterpret_cast<const def::real*>(u);
    const def::real* pv = reinterpret_cast<const def::real*>(v);
    for (int i = begin; i < end; ++i) {
      ku[i] = pu[2 * i];
      kv[i] = pv[2 * i];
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
  const int n = t_.grid().ny;  // the inverse's rows, along y
  t_.ifft2(uh, scr_u_);  // ur
  const Products full{scr_u_.data(), scr_v_.data(), scr_uv_.data(), scr_u_.size()};
  const RealProducts real{scr_u_.data(), scr_v_.data(), scr_uv_.data(), scr_u_.size()};
  const Keep keep{scr_u_.data(), scr_v_.data(), keep_u_ != nullptr ? keep_u_->data() : nullptr,
                  keep_v_ != nullptr ? keep_v_->data() : nullptr};
  auto products = [&](int r0, int r1) {
    if (keep_u_ != nullptr) cvec::run_range(keep, r0 * n, r1 * n);
    real_products_ ? cvec::run_range(real, r0 * n, r1 * n) : cvec::run_range(full, r0 * n, r1 * n);
  };
  t_.ifft2(vh, scr_v_, products);  // vr, then uur, uvr, vvr
  t_.fft2(scr_u_, scr_u_);         // uuh
  t_.fft2(scr_uv_, scr_uv_);       // uvh
}

void Advection::tendency(const Block& uh, const Block& vh, const Block& fxh, const Block& fyh,
                         const Block& ik, const Block& il, Block& nx, Block& ny) {
  tendency(uh, vh, fxh, fyh, ik, il, update::Store{nx.data(), ny.data()});
}

void Advection::advection(Block& uh, Block& vh, Block& axp, Block& ayp, const Block& fxh,
                          const Block& fyh, const Block& ik, const Block& il, int tt,
                          const update::Scheme& s, const update::Closing& c) {
  const update::Advanced a{uh.data(), vh.data(), axp.data(), ayp.data(), s};
  update::dispatch<adds>(a, tt == 1, c, [&](const auto& finish) {
    tendency(uh, vh, fxh, fyh, ik, il, finish);
  });
}

}  // namespace advec

}  // namespace VORTANE_PRECISION
}  // namespace vortane
