// The per-mode coefficients of the spectral operators, built once for a run.
#pragma once

#include <optional>

#include "core/grid.hpp"
#include "core/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace coeffs {

using block::Block;
using block::RealBlock;

// Spectral layout, kx along the row and ky across rows, s = kx² + ky²:
// ik = (0, kx), il = (0, ky), the derivative factors; k2 = s; the projection
// coefficients p1 = ky²/s, p2 = −(kx·ky/s), p3 = kx²/s, zero at the zero
// mode; the Crank–Nicolson factor d = (1 − t)/(1 + t), t = s·visc, exactly 1
// at the zero mode. Read-only once built.
struct Coefficients {
  Coefficients(const grid::Grid& g, def::real visc);
  // The coefficients of a run with settings s: those above with visc =
  // s.cn_coefficient(), bit for bit, unless drag or hyperviscosity is set; then d is the
  // Crank–Nicolson factor over the sum of the rates,
  //   t = θ·dt·(s/re + mu + nu_p·s^p),  d = (1 − t)/(1 + t),
  // evaluated in double precision and rounded once. With s.dealias the
  // nonlinear term's own derivative factors ikd, ild are made: ik, il at the
  // modes that the two-thirds rule keeps, zero elsewhere.
  Coefficients(const grid::Grid& g, const settings::Settings& s);
  Coefficients(const Coefficients&) = delete;
  Coefficients& operator=(const Coefficients&) = delete;

  Block ik, il;
  RealBlock k2, p1, p2, p3, d;
  std::optional<Block> ikd, ild;  // only in a dealiased run

  // The derivative factors of the nonlinear term: ikd, ild when dealiased.
  const Block& nl_ik() const { return ikd ? *ikd : ik; }
  const Block& nl_il() const { return ild ? *ild : il; }
};

// The largest |kx| and |ky| that the two-thirds rule keeps on n points:
// the largest whole number below n/3, so that a product of two kept modes,
// at most 2·kmax, aliases to |2·kmax − n| > kmax, onto a discarded mode.
inline int dealias_kmax(int n) { return (n - 1) / 3; }

// Zeroes the modes of a spectral block that the two-thirds rule discards.
// Not collective.
void truncate(const grid::Grid& g, Block& a);

}  // namespace coeffs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
