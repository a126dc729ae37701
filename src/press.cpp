#include "press.hpp"

namespace press {

using def::cplx;
using def::load;
using def::store;

void pressure_proj(def::Block& uh, def::Block& vh, const def::RealBlock& p1,
                   const def::RealBlock& p2, const def::RealBlock& p3) {
  for (int i = 0; i < def::bs; ++i) {
    // Both new values come from the old pair; each sum is first product + second.
    const cplx u = load(uh[i]);
    const cplx v = load(vh[i]);
    const cplx uh_t = def::rscale(p1[i], u) + def::rscale(p2[i], v);
    const cplx vh_t = def::rscale(p2[i], u) + def::rscale(p3[i], v);
    store(uh[i], uh_t);
    store(vh[i], vh_t);
  }
}

}  // namespace press
