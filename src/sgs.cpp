#include "sgs.hpp"

#include "csqrt.hpp"
#include "fft.hpp"

namespace sgs {
namespace {

using def::Block;
using def::bs;
using def::cmul;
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

// The complex square z·z: re² − im², re·im + im·re.
cplx sq(cplx z) { return cmul(z, z); }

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
  for (int i = 0; i < bs; ++i) {
    sxxh[i] = cmul(ik[i], uh[i]);
    sxyh[i] = rscale(0.5f, cmul(ik[i], vh[i]) + cmul(il[i], uh[i]));
    syyh[i] = cmul(il[i], vh[i]);
  }
  fft::ifft2(sxxh, sxx);
  fft::ifft2(sxyh, sxy);
  fft::ifft2(syyh, syy);

  // vt = cs2·sqrt(2·a), a = (sxx² + 2·sxy²) + syy², then tau = −(2·vt·S). Row by
  // row, so that vt holds 2·a for the square roots while the row is in cache.
  for (int r = 0; r < def::nrows; ++r) {
    const int r0 = r * n;
    for (int i = r0; i < r0 + n; ++i) {
      const cplx a = (sq(sxx[i]) + rscale(2.0f, sq(sxy[i]))) + sq(syy[i]);
      vt[i] = rscale(2.0f, a);
    }
    csqrt_n(vt.data() + r0, vt.data() + r0, n);
    for (int i = r0; i < r0 + n; ++i) {
      vt[i] = rscale(def::cs2, vt[i]);
      const cplx w = rscale(2.0f, vt[i]);
      tau_xx[i] = -cmul(w, sxx[i]);
      tau_xy[i] = -cmul(w, sxy[i]);
      tau_yy[i] = -cmul(w, syy[i]);
    }
  }
  fft::fft2(tau_xx, tau_xxh);
  fft::fft2(tau_xy, tau_xyh);
  fft::fft2(tau_yy, tau_yyh);

  // Stress divergence, update by subtraction, and the history copies. bxp and
  // byp are read before they are overwritten with this call's tendency.
  if (def::tt == 1) {
    for (int i = 0; i < bs; ++i) {
      const cplx bx = cmul(ik[i], tau_xxh[i]) + cmul(il[i], tau_xyh[i]);
      const cplx by = cmul(ik[i], tau_xyh[i]) + cmul(il[i], tau_yyh[i]);
      uh[i] = uh[i] - rscale(def::dt, bx);
      vh[i] = vh[i] - rscale(def::dt, by);
      bxc[i] = bx;
      byc[i] = by;
      bxp[i] = bx;
      byp[i] = by;
    }
  } else {
    for (int i = 0; i < bs; ++i) {
      const cplx bx = cmul(ik[i], tau_xxh[i]) + cmul(il[i], tau_xyh[i]);
      const cplx by = cmul(ik[i], tau_xyh[i]) + cmul(il[i], tau_yyh[i]);
      uh[i] = uh[i] - (rscale(def::dtl, bx) - rscale(def::dts, bxp[i]));
      vh[i] = vh[i] - (rscale(def::dtl, by) - rscale(def::dts, byp[i]));
      bxc[i] = bx;
      byc[i] = by;
      bxp[i] = bx;
      byp[i] = by;
    }
  }
}

}  // namespace sgs
