#include "press.hpp"

namespace press {

using def::cplx;

namespace {

// Element access by parts: GCC's vectorizer gives up on loops that copy whole
// std::complex values to or from memory, so loads and stores go through the
// two parts.
cplx load(const cplx& z) { return {z.real(), z.imag()}; }
void store(cplx& dst, cplx z) {
  dst.real(z.real());
  dst.imag(z.imag());
}

}  // namespace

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
