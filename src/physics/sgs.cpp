#include "physics/sgs.hpp"

#include "core/croot.hpp"

namespace sgs {
namespace {

using cvec::C4;
using cvec::load;
using cvec::mul;
using cvec::scale;
using cvec::store;
using def::cplx;

// The complex square z·z: re² − im², re·im + im·re.
CVEC_INLINE C4 sq(C4 z) { return mul(z, z); }

// Strain rates sxx = ∂u/∂x, sxy = ½(∂v/∂x + ∂u/∂y), syy = ∂v/∂y.
struct Strain {
  const cplx *uh, *vh, *ik, *il;
  cplx *sxxh, *sxyh, *syyh;
  int size;
  CVEC_INLINE void run(int begin, int end) const {
    for (int i = begin; i < end; i += cvec::width) {
      const C4 k = load(ik + i), l = load(il + i), u = load(uh + i), v = load(vh + i);
      store(sxxh + i, mul(k, u));
      store(sxyh + i, scale(0.5f, mul(k, v) + mul(l, u)));
      store(syyh + i, mul(l, v));
    }
  }
};

// vt = cs2·sqrt(2·a), a = (sxx² + 2·sxy²) + syy², then tau = −(2·vt·S), the
// stresses in the places of the strain rates. Row by row, so that vt holds
// 2·a for the square roots while the row is in cache; [begin, end) is whole
// rows.
struct Stress {
  cplx *vt, *sxx, *sxy, *syy;
  int rows, n;
  float cs2;
  CVEC_INLINE void run(int begin, int end) const {
    for (int r = begin / n; r < end / n; ++r) {
      const int r0 = r * n;
      for (int i = r0; i < r0 + n; i += cvec::width) {
        const C4 a = (sq(load(sxx + i)) + scale(2.0f, sq(load(sxy + i)))) + sq(load(syy + i));
        store(vt + i, scale(2.0f, a));
      }
      croot::csqrt_n(vt + r0, vt + r0, n);
      for (int i = r0; i < r0 + n; i += cvec::width) {
        const C4 nu = scale(cs2, load(vt + i));
        store(vt + i, nu);
        const C4 w = scale(2.0f, nu);
        store(sxx + i, -mul(w, load(sxx + i)));  // tau_xx
        store(sxy + i, -mul(w, load(sxy + i)));  // tau_xy
        store(syy + i, -mul(w, load(syy + i)));  // tau_yy
      }
    }
  }
};

struct Blocks {
  update::Advanced adv;  // uh, vh, bxc, byc, bxp, byp
  const cplx *ik, *il, *tau_xxh, *tau_xyh, *tau_yyh;
  int size;
};

// Stress divergence, update by subtraction, the history copies, and the
// closing of the updated pair. bxp and byp are read before they are
// overwritten with this call's tendency; each value goes through the
// operations of the separate passes in their order.
template <bool euler, bool damp, bool projecting>
struct LastPass {
  Blocks b;
  update::Closing c;
  CVEC_INLINE void run(int begin, int end) const {
    const Blocks a = b;  // a local copy, which the stores cannot change
    for (int i = begin; i < end; i += cvec::width) {
      const C4 k = load(a.ik + i), l = load(a.il + i), xy = load(a.tau_xyh + i);
      const C4 bx = mul(k, load(a.tau_xxh + i)) + mul(l, xy);
      const C4 by = mul(k, xy) + mul(l, load(a.tau_yyh + i));
      update::finish<euler, false, damp, projecting>(a.adv, c, i, bx, by);
    }
  }
};

}  // namespace

void diffusion(Block& uh, Block& vh, const RealBlock& d) {
  for (int i = 0; i < uh.size(); ++i) {
    uh[i] = def::rscale(d[i], uh[i]);
    vh[i] = def::rscale(d[i], vh[i]);
  }
}

Smagorinsky::Smagorinsky(fft::Transforms& t, float cs2)
    : t_(t),
      cs2_(cs2),
      scr_xx_(grid::make_block(t.grid())),
      scr_xy_(grid::make_block(t.grid())),
      scr_yy_(grid::make_block(t.grid())) {}

// The passes that need no transform in between are fused entry by entry;
// each entry's arithmetic, and so every bit, is that of separate whole-block
// passes.
void Smagorinsky::eddy_viscosity(Block& uh, Block& vh, Block& vt, Block& bxc, Block& byc,
                                 Block& bxp, Block& byp, const Block& ik, const Block& il, int tt,
                                 const update::Scheme& s, const update::Closing& c) {
  const grid::Grid& g = t_.grid();
  cvec::run_pass(Strain{uh.data(), vh.data(), ik.data(), il.data(), scr_xx_.data(),
                        scr_xy_.data(), scr_yy_.data(), uh.size()},
                 uh.size());
  t_.ifft2(scr_xx_, scr_xx_);  // sxx
  t_.ifft2(scr_xy_, scr_xy_);  // sxy
  // syy, and the stresses of each strip of rows as soon as it is written
  // (sxx and sxy are whole by then).
  const Stress stress{vt.data(), scr_xx_.data(), scr_xy_.data(), scr_yy_.data(), g.nrows, g.n, cs2_};
  t_.ifft2(scr_yy_, scr_yy_, [&](int r0, int r1) { cvec::run_range(stress, r0 * g.n, r1 * g.n); });
  t_.fft2(scr_xx_, scr_xx_);  // tau_xxh
  t_.fft2(scr_xy_, scr_xy_);  // tau_xyh
  const Blocks b{{uh.data(), vh.data(), bxc.data(), byc.data(), bxp.data(), byp.data(), s},
                 ik.data(),
                 il.data(),
                 scr_xx_.data(),
                 scr_xy_.data(),
                 scr_yy_.data(),
                 uh.size()};
  // tau_yyh, and the last pass over each strip of its rows as soon as it is
  // written.
  update::dispatch_to<LastPass>(b, tt == 1, c, [&](const auto& pass) {
    t_.fft2(scr_yy_, scr_yy_, [&](int r0, int r1) { cvec::run_range(pass, r0 * g.n, r1 * g.n); });
  });
}

}  // namespace sgs
