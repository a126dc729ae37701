#include "coeffs.hpp"

namespace coeffs {

Coefficients::Coefficients(const grid::Grid& g, float visc)
    : ik(grid::make_block(g)),
      il(grid::make_block(g)),
      k2(grid::make_real_block(g)),
      p1(grid::make_real_block(g)),
      p2(grid::make_real_block(g)),
      p3(grid::make_real_block(g)),
      d(grid::make_real_block(g)) {
  // kx = kk(j) along the row, ky = ll(global row) across rows (0-based).
  for (int i = 0; i < g.nrows; ++i) {
    const float l = g.ll[std::size_t(g.global_row(i))];
    for (int j = 0; j < g.n; ++j) {
      const int m = i * g.n + j;
      const float k = g.kk[std::size_t(j)];
      // ii times the real wavenumber as a complex product: (0·k − 1·0, 0·0 + 1·k).
      ik[m] = def::cmul(def::ii, def::cplx(k, 0.0f));
      il[m] = def::cmul(def::ii, def::cplx(l, 0.0f));
      const float s = k * k + l * l;  // integers up to n²/2: exact
      k2[m] = s;
      // The zero mode, the first position of the root's block, is the only s = 0.
      if (m == 0 && g.holds_zero_mode()) {
        p1[m] = 0.0f;
        p2[m] = 0.0f;
        p3[m] = 0.0f;
      } else {
        p1[m] = (l * l) / s;
        p2[m] = -((k * l) / s);
        p3[m] = (k * k) / s;
      }
      // Crank–Nicolson factor: t = s·visc, then (1 − t)/(1 + t), each rounded; 1 at s = 0.
      const float t = s * visc;
      d[m] = (1.0f - t) / (1.0f + t);
    }
  }
}

}  // namespace coeffs
