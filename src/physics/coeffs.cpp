#include "physics/coeffs.hpp"

#include <cmath>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace coeffs {

Coefficients::Coefficients(const grid::Grid& g, def::real visc)
    : ik(grid::make_block(g)),
      il(grid::make_block(g)),
      k2(grid::make_real_block(g)),
      p1(grid::make_real_block(g)),
      p2(grid::make_real_block(g)),
      p3(grid::make_real_block(g)),
      d(grid::make_real_block(g)) {
  // kx = kk(j) along the row, ky = ll(global row) across rows (0-based).
  for (int i = 0; i < g.nrows; ++i) {
    const def::real l = g.ll[std::size_t(g.global_row(i))];
    for (int j = 0; j < g.nx; ++j) {
      const int m = i * g.nx + j;
      const def::real k = g.kk[std::size_t(j)];
      // ii times the real wavenumber as a complex product: (0·k − 1·0, 0·0 + 1·k).
      ik[m] = def::cmul(def::ii, def::cplx(k, 0.0f));
      il[m] = def::cmul(def::ii, def::cplx(l, 0.0f));
      const def::real s = k * k + l * l;  // on the 2π square integers up to n²/2: exact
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
      const def::real t = s * visc;
      d[m] = (1.0f - t) / (1.0f + t);
    }
  }
}

Coefficients::Coefficients(const grid::Grid& g, const settings::Settings& s)
    : Coefficients(g, s.cn_coefficient()) {
  if (s.extra_damping()) {
    // The sum of the rates of one mode, nu·s + mu + nu_p·s^p, times θ·dt. In
    // double precision: s^p reaches 2^27p on the largest grids. A rate so
    // large that t is not finite gives the limit d = −1 of the factor.
    const double w = double(def::theta) * double(s.dt);
    for (int m = 0; m < d.size(); ++m) {
      const double q = double(k2[m]);
      const double t = w * (q / double(s.re) + double(s.drag) +
                            double(s.hyper_nu) * std::pow(q, s.hyper_order));
      d[m] = std::isfinite(t) ? def::real((1.0 - t) / (1.0 + t)) : -1.0f;
    }
  }
  if (s.dealias) {
    ikd.emplace(g.nrows, g.nx);
    ild.emplace(g.nrows, g.nx);
    block::copy(ik, *ikd);
    block::copy(il, *ild);
    truncate(g, *ikd);
    truncate(g, *ild);
  }
}

void truncate(const grid::Grid& g, Block& a) {
  // The cut is on the wavenumber indices, two thirds of each direction's band.
  const def::real kx_max = def::real(dealias_kmax(g.nx)), ky_max = def::real(dealias_kmax(g.ny));
  const std::vector<def::real> kx = grid::wave_num(g.nx), ky = grid::wave_num(g.ny);
  for (int i = 0; i < g.nrows; ++i) {
    const def::real l = ky[std::size_t(g.global_row(i))];
    for (int j = 0; j < g.nx; ++j)
      if (std::fabs(l) > ky_max || std::fabs(kx[std::size_t(j)]) > kx_max) a[i * g.nx + j] = {};
  }
}

}  // namespace coeffs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
