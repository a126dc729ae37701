#include "physics/sgs.hpp"

#include <algorithm>

#include "core/croot.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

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
// stresses in the places of the strain rates. In chunks of 256 values: 2·a
// goes into a buffer on the stack for the square roots while the chunk is
// in cache, and vt is stored only where one is asked for (a run asks for
// none). Every value is independent of the others, so any chunking gives the
// same bits. [begin, end) is whole rows.
struct Stress {
  cplx *vt, *sxx, *sxy, *syy;
  int rows, n;
  def::real cs2;
  static constexpr int chunk = 256;  // a multiple of cvec::width
  CVEC_INLINE void run(int begin, int end) const {
    alignas(64) cplx root[chunk];
    for (int r0 = begin; r0 < end; r0 += chunk) {
      const int r1 = std::min(end, r0 + chunk);
      for (int i = r0; i < r1; i += cvec::width) {
        const C4 a = (sq(load(sxx + i)) + scale(2.0f, sq(load(sxy + i)))) + sq(load(syy + i));
        store(root + (i - r0), scale(2.0f, a));
      }
      croot::csqrt_n(root, root, r1 - r0);
      for (int i = r0; i < r1; i += cvec::width) {
        const C4 nu = scale(cs2, load(root + (i - r0)));
        if (vt != nullptr) store(vt + i, nu);
        const C4 w = scale(2.0f, nu);
        store(sxx + i, -mul(w, load(sxx + i)));  // tau_xx
        store(sxy + i, -mul(w, load(sxy + i)));  // tau_xy
        store(syy + i, -mul(w, load(syy + i)));  // tau_yy
      }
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

Smagorinsky::Smagorinsky(fft::Transforms& t, def::real cs2)
    : t_(t),
      cs2_(cs2),
      scr_xx_(grid::make_block(t.grid())),
      scr_xy_(grid::make_block(t.grid())),
      scr_yy_(grid::make_block(t.grid())) {}

// The passes that need no transform in between are fused entry by entry;
// each entry's arithmetic, and so every bit, is that of separate whole-block
// passes.
void Smagorinsky::stresses(const Block& uh, const Block& vh, const Block& ik, const Block& il,
                           Block* vt) {
  const grid::Grid& g = t_.grid();
  cvec::run_pass(Strain{uh.data(), vh.data(), ik.data(), il.data(), scr_xx_.data(),
                        scr_xy_.data(), scr_yy_.data(), uh.size()},
                 uh.size());
  t_.ifft2(scr_xx_, scr_xx_);  // sxx
  t_.ifft2(scr_xy_, scr_xy_);  // sxy
  // syy, and the stresses of each strip of rows as soon as it is written
  // (sxx and sxy are whole by then).
  const Stress stress{vt != nullptr ? vt->data() : nullptr,
                      scr_xx_.data(),
                      scr_xy_.data(),
                      scr_yy_.data(),
                      g.xrows,
                      g.ny,
                      cs2_};
  // The inverse's rows run along y.
  t_.ifft2(scr_yy_, scr_yy_, [&](int r0, int r1) { cvec::run_range(stress, r0 * g.ny, r1 * g.ny); });
  t_.fft2(scr_xx_, scr_xx_);  // tau_xxh
  t_.fft2(scr_xy_, scr_xy_);  // tau_xyh
}

void Smagorinsky::tendency(const Block& uh, const Block& vh, const Block& ik, const Block& il,
                           Block& bx, Block& by, Block* vt) {
  tendency(uh, vh, ik, il, update::Store{bx.data(), by.data()}, vt);
}

void Smagorinsky::eddy_viscosity(Block& uh, Block& vh, Block& bxp, Block& byp, const Block& ik,
                                 const Block& il, int tt, const update::Scheme& s,
                                 const update::Closing& c, Block* vt) {
  const update::Advanced a{uh.data(), vh.data(), bxp.data(), byp.data(), s};
  update::dispatch<adds>(a, tt == 1, c, [&](const auto& finish) {
    tendency(uh, vh, ik, il, finish, vt);
  });
}

}  // namespace sgs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
