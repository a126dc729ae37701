#include "physics/force.hpp"

#include <cmath>

#include "core/hash.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace force {
namespace {

// Row and position of the mode (kx, ky) on the whole grid, in FFT order.
int index_of(int k, int n) { return k >= 0 ? k : k + n; }

// The unit 2π/len of a side's wavenumbers, with the model's own 2π: 1 on
// a side of 2π. The wavenumber k·unit as the grid's tables round it.
double wave_unit(def::real len) { return len == def::lx ? 1.0 : double(def::lx) / double(len); }
double wave(int k, double unit) { return double(def::real(double(k) * unit)); }

}  // namespace

void kolmogorov(const grid::Grid& g, def::real amp, int kf, Block& fxh, Block& fyh) {
  (void)fyh;
  const def::real half = 0.5f * def::real(double(g.nx) * double(g.ny)) * amp;
  for (const int ky : {kf, -kf}) {
    const int row = index_of(ky, g.ny) - g.rank * g.nrows;
    if (row < 0 || row >= g.nrows) continue;
    fxh[row * g.nx] = {0.0f, ky > 0 ? -half : half};
  }
}

double ring_phase(std::uint64_t seed, int tt, int kx, int ky) {
  // The step goes into the high half of the key. A seed of 32 bits is the
  // low half as it is; a longer one is mixed first, since seeds that differ
  // only in the high half would otherwise give each other's phases some
  // steps apart.
  const std::uint64_t key = seed >> 32 == 0 ? seed : hash::splitmix64(seed);
  std::uint64_t h = hash::splitmix64(key ^ (std::uint64_t(std::uint32_t(tt)) << 32));
  h = hash::splitmix64(h ^ ((std::uint64_t(std::uint32_t(kx)) << 32) | std::uint32_t(ky)));
  return 2.0 * M_PI * double(h >> 11) * 0x1p-53;
}

Ring::Ring(const grid::Grid& g, def::real kf, def::real width, def::real eps, def::real dt, std::uint64_t seed)
    : seed_(seed) {
  // The band is one of |k| in the rectangle's wavenumbers 2π/lx·i, 2π/ly·j
  // (the grid's, rounded as its tables are); on the 2π square they are the
  // whole indices themselves. The modes keep their indices for the phases.
  const double lo = double(kf) - 0.5 * double(width), hi = double(kf) + 0.5 * double(width);
  const double ux = wave_unit(g.lx), uy = wave_unit(g.ly);
  const int kmx = int(std::ceil(hi / ux)), kmy = int(std::ceil(hi / uy));
  auto in_band = [&](int kx, int ky) {
    const double k = std::hypot(wave(kx, ux), wave(ky, uy));
    return k > 0 && k >= lo && k <= hi;
  };
  for (int ky = -kmy; ky <= kmy; ++ky)
    for (int kx = -kmx; kx <= kmx; ++kx) total_ += in_band(kx, ky);
  if (total_ == 0) return;
  const double a = std::sqrt(2.0 * double(eps) / (double(dt) * total_));
  const double n2 = double(g.nx) * double(g.ny);
  for (int ky = -kmy; ky <= kmy; ++ky) {
    const int row = index_of(ky, g.ny) - g.rank * g.nrows;
    if (row < 0 || row >= g.nrows) continue;
    for (int kx = -kmx; kx <= kmx; ++kx) {
      if (!in_band(kx, ky)) continue;
      const double wx = wave(kx, ux), wy = wave(ky, uy), k = std::hypot(wx, wy);
      const bool mirrored = ky < 0 || (ky == 0 && kx < 0);
      local_.push_back(
          {row * g.nx + index_of(kx, g.nx), kx, ky, mirrored, a * n2 * wy / k, -a * n2 * wx / k});
    }
  }
}

void Ring::write(int tt, Block& fxh, Block& fyh) const {
  for (const Mode& q : local_) {
    // i·exp(i·phi) = (−sin phi, cos phi); the mirrored mode takes −phi.
    const double phi =
        q.mirrored ? -ring_phase(seed_, tt, -q.kx, -q.ky) : ring_phase(seed_, tt, q.kx, q.ky);
    const double re = -std::sin(phi), im = std::cos(phi);
    fxh[q.m] = {def::real(re * q.ux), def::real(im * q.ux)};
    fyh[q.m] = {def::real(re * q.uy), def::real(im * q.uy)};
  }
}

}  // namespace force

}  // namespace VORTANE_PRECISION
}  // namespace vortane
