/*
 * Multiplies the velocity pair of each mode by a symmetric real 2×2 matrix, in place.
 * pressure_proj packs the raw pointers into a Projection, whose run takes cvec::width modes at a
 * time.
 */
#include "physics/press.hpp"

#include "physics/update.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace press {
namespace {

struct Projection {
  def::cplx *uh, *vh;
  const def::real *p1, *p2, *p3;
  int size;
  CVEC_INLINE void run(int begin, int end) const {
    for (int i = begin; i < end; i += cvec::width) {
      // Both components are loaded before either is stored, because each result needs both old
      // values.
      cvec::C4 u = cvec::load(uh + i), v = cvec::load(vh + i);
      update::project(p1 + i, p2 + i, p3 + i, u, v);
      cvec::store(uh + i, u);
      cvec::store(vh + i, v);
    }
  }
};

}  // namespace

void pressure_proj(block::Block& uh, block::Block& vh, const block::RealBlock& p1,
                   const block::RealBlock& p2, const block::RealBlock& p3) {
  cvec::run_pass(Projection{uh.data(), vh.data(), p1.data(), p2.data(), p3.data(), uh.size()},
                 uh.size());
}

}  // namespace press

}  // namespace VORTANE_PRECISION
}  // namespace vortane
