// What the unsplit schemes (cnab2's relatives rk3, etdrk4) share: the sum of
// every explicit term at one velocity, N = Σ ±T_k(u), and the projection of
// a stage's velocity. A stage's velocity is projected before its tendency is
// taken: the linear part is isotropic per mode, so this is the projection of
// the tendencies, and a stage never sees a compressive velocity.
#pragma once

#include <memory>

#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {

class Total {
 public:
  // Scratch for the terms after the first, made when there are any.
  Total(equation::Equation& eq, const state::State& st) : eq_(eq) {
    if (eq.terms().size() > 1) {
      sx_ = std::make_unique<block::Block>(st.u.rows(), st.u.cols());
      sy_ = std::make_unique<block::Block>(st.u.rows(), st.u.cols());
    }
  }

  // N(u, v) into nx, ny (distinct from u, v). Collective: the terms'
  // transforms.
  void operator()(const block::Block& u, const block::Block& v, block::Block& nx,
                  block::Block& ny) {
    const std::vector<equation::Term>& terms = eq_.terms();
    eq_.tendency(0, u, v, nx, ny);
    if (!terms[0].adds) negate(nx, ny);
    for (std::size_t k = 1; k < terms.size(); ++k) {
      eq_.tendency(int(k), u, v, *sx_, *sy_);
      const bool adds = terms[k].adds;
      for (int i = 0; i < nx.size(); ++i) {
        nx[i] = adds ? nx[i] + (*sx_)[i] : nx[i] - (*sx_)[i];
        ny[i] = adds ? ny[i] + (*sy_)[i] : ny[i] - (*sy_)[i];
      }
    }
  }

 private:
  static void negate(block::Block& x, block::Block& y) {
    for (int i = 0; i < x.size(); ++i) {
      x[i] = -x[i];
      y[i] = -y[i];
    }
  }
  equation::Equation& eq_;
  std::unique_ptr<block::Block> sx_, sy_;
};

// (u, v) ← P·(u, v), the constraint of the equation, one pass.
inline void project(const equation::Equation& eq, block::Block& u, block::Block& v) {
  const update::Closing p = eq.constraint();
  for (int i = 0; i < u.size(); ++i) {
    const def::cplx a = u[i], b = v[i];
    u[i] = def::rscale(p.p1[i], a) + def::rscale(p.p2[i], b);
    v[i] = def::rscale(p.p2[i], a) + def::rscale(p.p3[i], b);
  }
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
