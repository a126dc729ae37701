// The test grid and fields for the operator tests: the grid, its transforms
// and default coefficients made once per test program, grid samples in the
// natural physical layout, the driver's start-up transform into the spectral
// layout and back, and the wavenumbers of a spectral position.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>

#include "physics/coeffs.hpp"
#include "transforms/fft.hpp"
#include "core/settings.hpp"

using namespace vortane;

namespace fields {

using block::Block;
using block::RealBlock;
using zd = std::complex<double>;

inline constexpr double two_pi = 6.283185307179586476925;

// The process-wide test context, made by the test main after MPI start.
struct Context {
  grid::Grid g;
  std::unique_ptr<fft::Transforms> t;
  std::unique_ptr<coeffs::Coefficients> coef;  // made on first use
};
inline Context& context() {
  static Context c;
  return c;
}
inline void setup(int n, int nproc, int rank) {
  Context& c = context();
  c.g = grid::make(n, nproc, rank);
  c.t = std::make_unique<fft::Transforms>(c.g);
}

// The test grid: VORTANE_TEST_N points per direction on the launched processes.
inline const grid::Grid& g() { return context().g; }
// Its transforms; the plans are made.
inline fft::Transforms& transforms() { return *context().t; }
// The coefficient blocks of the default settings (viscous factor of
// theta·dt/re), built once per test program. Not collective.
inline const coeffs::Coefficients& coef() {
  Context& c = context();
  if (!c.coef) c.coef = std::make_unique<coeffs::Coefficients>(c.g, settings::Settings{}.cn_coefficient());
  return *c.coef;
}
// A new zero block of the test grid.
inline Block block() { return grid::make_block(g()); }
inline RealBlock real_block() { return grid::make_real_block(g()); }

// True on the process that holds the zero mode.
inline bool root() { return g().holds_zero_mode(); }
// Global row of local row r.
inline int global_row(int r) { return g().global_row(r); }
// Wavenumber of 0-based FFT output position j: 0 … n/2 − 1, then −n/2 … −1.
inline int wavenumber(int j) { return j < g().nx / 2 ? j : j - g().nx; }
// kx and ky of local position m of the spectral layout.
inline int kx_of(int m) { return wavenumber(m % g().nx); }
inline int ky_of(int m) { return wavenumber(global_row(m / g().nx)); }
// Grid coordinate of 0-based grid index j.
inline double coord(int j) { return two_pi * j / g().nx; }

// a(x, y) = f(x, y) at every grid point of this process, natural physical layout.
template <class F>
void sample(Block& a, F f) {
  const int n = g().nx;
  for (int r = 0; r < g().nrows; ++r)
    for (int j = 0; j < n; ++j) {
      const zd z = f(coord(j), coord(global_row(r)));
      a[r * n + j] = {def::real(z.real()), def::real(z.imag())};
    }
}

// Largest |a − f(x, y)| over this process's grid points, natural physical
// layout; NaN when any value is NaN, so that an unwritten field cannot pass.
template <class F>
double max_error(const Block& a, F f) {
  const int n = g().nx;
  double e = 0.0;
  for (int r = 0; r < g().nrows; ++r)
    for (int j = 0; j < n; ++j) {
      const def::cplx z = a[r * n + j];
      const zd want = f(coord(j), coord(global_row(r)));
      const double d = std::abs(zd(z.real(), z.imag()) - want);
      if (!(d <= e)) e = d;  // keeps a NaN
    }
  return e;
}

// As the driver brings a natural physical field into the spectral layout:
// fft2 in place, then one transpose. Collective.
inline void to_spectral(Block& a) { transforms().to_spectral(a); }

// The spectral velocity of the physical field (u, v), prepared as the driver
// prepares its initial field. Collective.
template <class F, class G>
void spectral_velocity(Block& uh, Block& vh, F u, G v) {
  sample(uh, u);
  sample(vh, v);
  to_spectral(uh);
  to_spectral(vh);
}

// The way back, 1/n² included: spectral in, natural physical out. Collective.
inline void to_physical(const Block& h, Block& a) {
  transforms().ifft2(h, a);
  transforms().mpitranspose(a);
}

// The bits of a real: 32 of a float, 64 of a double.
using Bits = std::conditional_t<def::double_precision, std::uint64_t, std::uint32_t>;
inline Bits bits(def::real x) { return std::bit_cast<Bits>(x); }

inline bool same_bits(def::cplx a, def::cplx b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace fields
