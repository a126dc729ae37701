#include "press.hpp"

namespace press {

using def::cplx;

void pressure_proj(def::Block& uh, def::Block& vh, const def::RealBlock& p1,
                   const def::RealBlock& p2, const def::RealBlock& p3) {
  for (int i = 0; i < def::bs; ++i) {
    // Both new values come from the old pair; each sum is first product + second.
    const cplx u = uh[i];
    const cplx v = vh[i];
    const cplx uh_t = def::rscale(p1[i], u) + def::rscale(p2[i], v);
    const cplx vh_t = def::rscale(p2[i], u) + def::rscale(p3[i], v);
    uh[i] = uh_t;
    vh[i] = vh_t;
  }
}

}  // namespace press
