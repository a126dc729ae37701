// Process-wide field blocks and the initial state: the random velocity and the
// per-mode spectral coefficients.
#pragma once

#include <vector>

#include "def.hpp"

namespace init {

// Shared field blocks; zero at program start, alive for the whole run.
extern def::Block u, v, vt, fx, fy, omega, ik, il;
extern def::RealBlock k2, p1, p2, p3, d;
// Adams–Bashforth history: advection (current ascr1/2, previous ascr3/4) and
// sub-grid stress (current bscr5/6, previous bscr7/8).
extern def::Block ascr1, ascr2, ascr3, ascr4, bscr5, bscr6, bscr7, bscr8;

// Wavenumbers in FFT output order: 0, 1, …, s/2 − 1, −s/2, …, −1.
std::vector<float> wave_num(int s);

// u, v: random (2r − 1, 0) in the natural physical layout, from the process's
// seeded generator; vt cleared; ik = (0, kx), il = (0, ky), k2 = kx² + ky²,
// the projection coefficients p1 = ky²/k², p2 = −kx·ky/k², p3 = kx²/k² (zero at
// the zero mode) and the Crank–Nicolson factor d = (1 − c·k²)/(1 + c·k²), all
// in the spectral layout. fx, fy are not written. Not collective.
void initialization(def::Block& u, def::Block& v, def::Block& vt, def::Block& fx, def::Block& fy,
                    def::Block& ik, def::Block& il, def::RealBlock& k2, def::RealBlock& p1,
                    def::RealBlock& p2, def::RealBlock& p3, def::RealBlock& d);

// The initial spectrum: per mode, with s = k2, u ← ((0.5·u)·(s·s))·e and the
// same for v, e = exp(−(s·π/16)), each real factor applied as the complex
// number (factor, 0) and every product rounded in this order. The factor
// ½·|k|⁴·exp(−π|k|²/16) peaks at |k|² = 32/π and underflows to zero from
// |k|² = 600 on. Spectral layout, in place, not collective.
void shape_spectrum(def::Block& u, def::Block& v, const def::RealBlock& k2);

}  // namespace init
