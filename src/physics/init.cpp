#include "physics/init.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>



namespace vortane {
inline namespace VORTANE_PRECISION {

namespace init {

void random_field(const grid::Grid& g, block::Block& u, block::Block& v) {
  std::array<int, 12> seed;
  seed.fill(g.rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  auto draw = [&gen] { return def::real(std::uint32_t(gen()) >> 8) * 0x1p-24f; };
  for (int m = 0; m < g.bs; ++m) {
    const def::real r1 = draw();
    const def::real r2 = draw();
    u[m] = {(r1 + r1) - 1.0f, 0.0f};
    v[m] = {(r2 + r2) - 1.0f, 0.0f};
  }
}

void shape_spectrum(block::Block& u, block::Block& v, const block::RealBlock& k2) {
  // pi/16: in single rounded from the decimal pi/16, not from def::pi.
  constexpr def::real pi16 = VORTANE_CONST(0.19634955f, def::pi / 16);
  for (int ind = 0; ind < u.size(); ++ind) {
    const def::real s = k2[ind];
    const def::real e = std::exp(-(s * pi16));  // one exponential serves both components
    const def::real ss = s * s;
    u[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, u[ind])));
    v[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, v[ind])));
  }
}

namespace {

// Phase of grid index i of n along its side: 2π·i/n, in double precision
// (the position in units of the side's length over 2π).
double coord(int i, int n) { return 2.0 * M_PI * double(i) / double(n); }

// The field f of the phases (X, Y) = (2π·x/lx, 2π·y/ly) of every point.
template <class F>
void fill(const grid::Grid& g, block::Block& u, block::Block& v, F field) {
  for (int i = 0; i < g.nrows; ++i) {
    const double y = coord(g.global_row(i), g.ny);
    for (int j = 0; j < g.nx; ++j) {
      const auto [a, b] = field(coord(j, g.nx), y);
      u[i * g.nx + j] = {def::real(a), 0.0f};
      v[i * g.nx + j] = {def::real(b), 0.0f};
    }
  }
}

}  // namespace

void taylor_green(const grid::Grid& g, int k, block::Block& u, block::Block& v) {
  // On a rectangle the cell is stretched with the domain: kx = 2πk/lx,
  // ky = 2πk/ly, and v carries kx/ky = ly/lx so that kx·u + ky·v = 0.
  if (g.lx == g.ly) {
    fill(g, u, v, [k](double x, double y) {
      return std::pair{std::sin(k * x) * std::cos(k * y), -std::cos(k * x) * std::sin(k * y)};
    });
    return;
  }
  const double ratio = double(g.ly) / double(g.lx);
  fill(g, u, v, [k, ratio](double x, double y) {
    return std::pair{std::sin(k * x) * std::cos(k * y),
                     -(ratio * (std::cos(k * x) * std::sin(k * y)))};
  });
}

void shear_layer(const grid::Grid& g, block::Block& u, block::Block& v) {
  constexpr double rho = 30, delta = 0.05;
  fill(g, u, v, [](double x, double y) {
    const double s = y / (2.0 * M_PI);
    return std::pair{s <= 0.5 ? std::tanh(rho * (s - 0.25)) : std::tanh(rho * (0.75 - s)),
                     delta * std::sin(x)};
  });
}

void velocity_of_vorticity(block::Block& u, block::Block& v, const block::Block& ik,
                           const block::Block& il, const block::RealBlock& k2) {
  for (int m = 0; m < u.size(); ++m) {
    const def::real s = k2[m];
    const def::cplx psi = s > 0 ? def::rscale(-1.0f / s, u[m]) : def::cplx{};
    u[m] = def::cmul(il[m], psi);
    v[m] = -def::cmul(ik[m], psi);
  }
}

}  // namespace init

}  // namespace VORTANE_PRECISION
}  // namespace vortane
