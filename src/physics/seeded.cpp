/*
 * Builds a random divergence-free velocity in spectral space, mode by mode, from hashed draws
 * instead of a running generator, so the order of evaluation does not matter. field first gets one
 * scale factor from energy_factor, which sums the energy of the whole mode set, then evaluates
 * mode again for the rows held locally. The default domain works with integer wavenumbers; other
 * domains go through Plane, which turns indices into wavenumbers.
 */
#include "physics/seeded.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/hash.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace seeded {
namespace {

using hash::splitmix64;

// Draw d of the mode (kx, ky): uniform in (0, 1], 53 bits.
double draw(std::uint64_t seed, int kx, int ky, int d) {
  // The casts through 32 bits stop a negative kx from sign-extending into the half of ky: (-1, 2)
  // packs to 0x00000002ffffffff.
  const std::uint64_t k = std::uint64_t(std::uint32_t(kx)) | std::uint64_t(std::uint32_t(ky)) << 32;
  const std::uint64_t h = splitmix64(splitmix64(splitmix64(seed) ^ k) + std::uint64_t(d));
  // The added 1 keeps the result above zero, so the logarithm in mode() stays finite; the largest
  // value is exactly 1.
  return double((h >> 11) + 1) * 0x1p-53;
}

// The canonical half of the wavenumber plane: ky > 0, or ky = 0 and kx > 0.
bool canonical(int kx, int ky) { return ky > 0 || (ky == 0 && kx > 0); }

// The modes of a grid: the wavenumber unit 2π/L of each direction (1 on the
// 2π square) and its Nyquist bound.
struct Plane {
  double ux, uy;
  int nx, ny;
  // The largest index along x (y) whose wavenumber can lie within kmax.
  int mx() const { return std::min(int(std::floor(kmax / ux)), nx / 2); }
  int my() const { return std::min(int(std::floor(kmax / uy)), ny / 2); }
  double s(int ix, int iy) const { return (ix * ux) * (ix * ux) + (iy * uy) * (iy * uy); }
  // The strict bounds leave out the Nyquist index, so every mode set has its mirror in the set: nx
  // = 16 keeps ix from -7 to 7.
  bool in_set(int ix, int iy) const {
    return s(ix, iy) <= kmax * kmax && ix > -nx / 2 && ix < nx / 2 && iy > -ny / 2 &&
           iy < ny / 2 && (ix != 0 || iy != 0);
  }
};

// A side twice the default gives a unit of 0.5, so indices up to 24 can lie within kmax = 12.
Plane plane_of(const grid::Grid& g) {
  return {double(def::lx) / double(g.lx), double(def::ly) / double(g.ly), g.nx, g.ny};
}

bool in_set(int kx, int ky, int n) {
  const int half = n / 2;
  return kx * kx + ky * ky <= kmax * kmax && kx > -half && kx < half && ky > -half && ky < half &&
         (kx != 0 || ky != 0);
}

}  // namespace

Mode mode(std::uint64_t seed, int kx, int ky) {
  if ((kx == 0 && ky == 0) || kx * kx + ky * ky > kmax * kmax) return {0, 0, 0, 0};
  return mode(seed, kx, ky, double(kx), double(ky));
}

Mode mode(std::uint64_t seed, int ix, int iy, double kx, double ky) {
  if ((ix == 0 && iy == 0) || kx * kx + ky * ky > kmax * kmax) return {0, 0, 0, 0};
  // The other half is the conjugate of its mirror, which keeps the physical field real. The
  // recursion is one level deep, since the mirror is canonical: (-3, 0) asks for (3, 0).
  if (!canonical(ix, iy)) {
    const Mode m = mode(seed, -ix, -iy, -kx, -ky);
    return {m.ur, -m.ui, m.vr, -m.vi};
  }
  constexpr double pi = 3.14159265358979323846;
  const double s = kx * kx + ky * ky;
  const double shape = 0.5 * s * s * std::exp(-pi * s / 16.0);
  // Draws 0 and 1 give the radius and angle of u, 2 and 3 those of v; renumbering them changes
  // every seeded flow.
  const double au = std::sqrt(-2.0 * std::log(draw(seed, ix, iy, 0)));
  const double pu = 2.0 * pi * draw(seed, ix, iy, 1);
  const double av = std::sqrt(-2.0 * std::log(draw(seed, ix, iy, 2)));
  const double pv = 2.0 * pi * draw(seed, ix, iy, 3);
  double ur = shape * au * std::cos(pu), ui = shape * au * std::sin(pu);
  double vr = shape * av * std::cos(pv), vi = shape * av * std::sin(pv);
  // (u, v) − k (k·(u, v))/|k|²: divergence-free.
  const double dr = (kx * ur + ky * vr) / s, di = (kx * ui + ky * vi) / s;
  ur -= kx * dr;
  ui -= kx * di;
  vr -= ky * dr;
  vi -= ky * di;
  return {ur, ui, vr, vi};
}

double energy_factor(std::uint64_t seed, double e0, int n) {
  double e = 0;
  for (int ky = -kmax; ky <= kmax; ++ky)
    for (int kx = -kmax; kx <= kmax; ++kx) {
      if (!in_set(kx, ky, n)) continue;
      const Mode m = mode(seed, kx, ky);
      e += 0.5 * (m.ur * m.ur + m.ui * m.ui + m.vr * m.vr + m.vi * m.vi);
    }
  // Energy is quadratic in amplitude, hence the root: e = 4 and e0 = 1 give 0.5. With n = 2 no
  // mode is set, and the zero avoids a division by zero.
  return e > 0 ? std::sqrt(e0 / e) : 0.0;
}

double energy_factor(std::uint64_t seed, double e0, const grid::Grid& g) {
  if (g.default_domain()) return energy_factor(seed, e0, g.nx);
  const Plane p = plane_of(g);
  double e = 0;
  for (int iy = -p.my(); iy <= p.my(); ++iy)
    for (int ix = -p.mx(); ix <= p.mx(); ++ix) {
      if (!p.in_set(ix, iy)) continue;
      const Mode m = mode(seed, ix, iy, ix * p.ux, iy * p.uy);
      e += 0.5 * (m.ur * m.ur + m.ui * m.ui + m.vr * m.vr + m.vi * m.vi);
    }
  return e > 0 ? std::sqrt(e0 / e) : 0.0;
}

void field(const grid::Grid& g, std::uint64_t seed, double e0, block::Block& uh,
           block::Block& vh) {
  const double f = energy_factor(seed, e0, g) * double(g.nx) * double(g.ny);
  const bool whole = g.default_domain();  // the modes and the draws of the 2π square
  const Plane p = plane_of(g);
  const std::vector<def::real> ix_of = grid::wave_num(g.nx), iy_of = grid::wave_num(g.ny);
  for (int r = 0; r < g.nrows; ++r) {
    const int ky = int(iy_of[std::size_t(g.global_row(r))]);
    for (int j = 0; j < g.nx; ++j) {
      const int kx = int(ix_of[std::size_t(j)]);
      const std::size_t i = std::size_t(r) * g.nx + j;
      // This must be the same test as in energy_factor, or the field's energy would miss e0.
      if (whole ? !in_set(kx, ky, g.nx) : !p.in_set(kx, ky)) {
        uh[i] = {0.0f, 0.0f};
        vh[i] = {0.0f, 0.0f};
        continue;
      }
      // Drawn by the mode's indices, shaped and projected by its wavenumber.
      const Mode m = whole ? mode(seed, kx, ky) : mode(seed, kx, ky, kx * p.ux, ky * p.uy);
      uh[i] = {def::real(f * m.ur), def::real(f * m.ui)};
      vh[i] = {def::real(f * m.vr), def::real(f * m.vi)};
    }
  }
}

}  // namespace seeded

}  // namespace VORTANE_PRECISION
}  // namespace vortane
