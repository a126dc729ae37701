// The per-mode coefficients of the spectral operators, built once for a run.
#pragma once

#include "grid.hpp"

namespace coeffs {

using block::Block;
using block::RealBlock;

// Spectral layout, kx along the row and ky across rows, s = kx² + ky²:
// ik = (0, kx), il = (0, ky), the derivative factors; k2 = s; the projection
// coefficients p1 = ky²/s, p2 = −(kx·ky/s), p3 = kx²/s, zero at the zero
// mode; the Crank–Nicolson factor d = (1 − t)/(1 + t), t = s·visc, exactly 1
// at the zero mode. Read-only once built.
struct Coefficients {
  Coefficients(const grid::Grid& g, float visc);
  Coefficients(const Coefficients&) = delete;
  Coefficients& operator=(const Coefficients&) = delete;

  Block ik, il;
  RealBlock k2, p1, p2, p3, d;
};

}  // namespace coeffs
