#include "init.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace init {

using def::Block;
using def::cplx;
using def::RealBlock;

Block u, v, vt, fx, fy, omega, ik, il;
RealBlock k2, p1, p2, p3, d;
Block ascr1, ascr2, ascr3, ascr4, bscr5, bscr6, bscr7, bscr8;

std::vector<float> wave_num(int s) {
  std::vector<float> w(std::size_t(s > 0 ? s : 0));
  // 0-based entry j holds j below s/2 and j − s from there on.
  for (int j = 0; j < s; ++j) w[std::size_t(j)] = float(j < s / 2 ? j : j - s);
  return w;
}

void initialization(Block& u, Block& v, Block& vt, Block& /*fx*/, Block& /*fy*/, Block& ik,
                    Block& il, RealBlock& k2, RealBlock& p1, RealBlock& p2, RealBlock& p3,
                    RealBlock& d) {
  using def::n;
  using def::nrows;

  // The process's generator: all 12 seed entries are rank·86345 + 23456; each
  // draw is the top 24 bits of a 32-bit output times 2^-24, exactly in [0, 1).
  std::array<int, 12> seed;
  seed.fill(def::rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  auto draw = [&gen] { return float(std::uint32_t(gen()) >> 8) * 0x1p-24f; };

  // Random velocity (2r − 1, 0) in the natural physical layout, the draws
  // alternating u, v position by position; every position of u and v is
  // written, so only vt needs clearing.
  for (int m = 0; m < def::bs; ++m) {
    const float r1 = draw();
    const float r2 = draw();
    u[m] = {(r1 + r1) - 1.0f, 0.0f};
    v[m] = {(r2 + r2) - 1.0f, 0.0f};
    vt[m] = {};
  }

  // Spectral layout: kx = kk(j) along the row, ky = ll(global row) across
  // rows; local row i is global row rank·nrows + i (0-based throughout).
  const std::vector<float> kk = wave_num(n);
  const std::vector<float> ll = wave_num(n);
  for (int i = 0; i < nrows; ++i) {
    const float l = ll[std::size_t(def::rank * nrows + i)];
    for (int j = 0; j < n; ++j) {
      const int m = i * n + j;
      const float k = kk[std::size_t(j)];
      // ii times the real wavenumber as a complex product: (0·k − 1·0, 0·0 + 1·k).
      ik[m] = def::cmul(def::ii, cplx(k, 0.0f));
      il[m] = def::cmul(def::ii, cplx(l, 0.0f));
      const float s = k * k + l * l;  // integers up to 2^17: exact
      k2[m] = s;
      // The zero mode, the first position of the root's block, is the only s = 0.
      if (m == 0 && def::rank == def::root) {
        p1[m] = 0.0f;
        p2[m] = 0.0f;
        p3[m] = 0.0f;
      } else {
        p1[m] = (l * l) / s;
        p2[m] = -((k * l) / s);
        p3[m] = (k * k) / s;
      }
      // Crank–Nicolson factor: t = s·visc, then (1 − t)/(1 + t), each rounded; 1 at s = 0.
      const float t = s * def::visc;
      d[m] = (1.0f - t) / (1.0f + t);
    }
  }
}

void shape_spectrum(def::Block& u, def::Block& v, const def::RealBlock& k2) {
  constexpr float pi16 = 0.19634955f;  // pi/16 rounded to single precision
  for (def::ind = 0; def::ind < def::bs; ++def::ind) {
    const float s = k2[def::ind];
    const float e = std::exp(-(s * pi16));
    const float ss = s * s;
    u[def::ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, u[def::ind])));
    v[def::ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, v[def::ind])));
  }
}

}  // namespace init
