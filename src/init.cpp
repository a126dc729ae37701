/*
 * Draws a random velocity per process, then weights its spectrum by wavenumber; the caller
 * transforms in between.
 */
#include "init.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace init {

void random_field(const grid::Grid& g, block::Block& u, block::Block& v) {
  std::array<int, 12> seed;
  // The rank enters the seed, so the field depends on the process count: 23456 on rank 0, 109801
  // on rank 1.
  seed.fill(g.rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  // 24 bits fit a float exactly, so a draw never rounds up to 1.
  auto draw = [&gen] { return float(std::uint32_t(gen()) >> 8) * 0x1p-24f; };
  for (int m = 0; m < g.bs; ++m) {
    const float r1 = draw();
    const float r2 = draw();
    u[m] = {(r1 + r1) - 1.0f, 0.0f};
    v[m] = {(r2 + r2) - 1.0f, 0.0f};
  }
}

void shape_spectrum(block::Block& u, block::Block& v, const block::RealBlock& k2) {
  constexpr float pi16 = 0.19634955f;  // pi/16 rounded to single precision
  for (int ind = 0; ind < u.size(); ++ind) {
    const float s = k2[ind];
    const float e = std::exp(-(s * pi16));  // one exponential serves both components
    const float ss = s * s;
    u[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, u[ind])));
    v[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, v[ind])));
  }
}

}  // namespace init
