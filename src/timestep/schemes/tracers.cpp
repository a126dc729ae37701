#include "timestep/schemes/tracers.hpp"

#include "core/cvec.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {
namespace {

// The end of a tracer's last pass at the four modes from i, given their
// tendency n: θ ← e·(a·θ + h·b), b = n (first) or wl·n − ws·p, then p ← n;
// each operation rounded in the order of the formula.
template <bool first>
struct Advance {
  def::cplx *th, *p;
  const def::real *a, *e;
  def::real wl, ws, h;
  CVEC_INLINE void operator()(int i, cvec::C4 nc) const {
    using cvec::load;
    using cvec::scale;
    cvec::C4 b = nc;
    if constexpr (!first) b = scale(wl, nc) - scale(ws, load(p + i));
    const cvec::C4 x = scale(cvec::load_real(a + i), load(th + i)) + scale(h, b);
    cvec::store(th + i, scale(cvec::load_real(e + i), x));
    cvec::store(p + i, nc);
  }
};

}  // namespace

void TracerCnab2::step(const block::Block& vh, bool first, def::real wl, def::real ws,
                       def::real dt) {
  if (dt_.follow(dt)) factors(dt);
  for (int j = 0; j < eq_.tracers(); ++j) {
    block::Block& th = equation::Equation::tracer(st_.blocks(), j);
    def::cplx* p = prev_[std::size_t(j)]->data();
    if (first)
      eq_.tracer_tendency(th, vh, Advance<true>{th.data(), p, a_.data(), e_.data(), wl, ws, dt});
    else
      eq_.tracer_tendency(th, vh, Advance<false>{th.data(), p, a_.data(), e_.data(), wl, ws, dt});
  }
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
