// Fields for the operator tests: grid samples in the natural physical layout,
// the driver's start-up transform into the spectral layout and back, the
// wavenumbers of a spectral position, and the process-wide coefficients.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>

#include "def.hpp"
#include "fft.hpp"
#include "init.hpp"

namespace fields {

using zd = std::complex<double>;

inline constexpr double two_pi = 6.283185307179586476925;

// Global row of local row r.
inline int global_row(int r) { return def::rank * def::nrows + r; }
// Wavenumber of 0-based FFT output position j: 0 … n/2 − 1, then −n/2 … −1.
inline int wavenumber(int j) { return j < def::n / 2 ? j : j - def::n; }
// kx and ky of local position m of the spectral layout.
inline int kx_of(int m) { return wavenumber(m % def::n); }
inline int ky_of(int m) { return wavenumber(global_row(m / def::n)); }
// Grid coordinate of 0-based grid index j.
inline double coord(int j) { return two_pi * j / def::n; }

// a(x, y) = f(x, y) at every grid point of this process, natural physical layout.
template <class F>
void sample(def::Block& a, F f) {
  for (int r = 0; r < def::nrows; ++r)
    for (int j = 0; j < def::n; ++j) {
      const zd z = f(coord(j), coord(global_row(r)));
      a[r * def::n + j] = {float(z.real()), float(z.imag())};
    }
}

// Largest |a − f(x, y)| over this process's grid points, natural physical layout.
template <class F>
double max_error(const def::Block& a, F f) {
  double e = 0.0;
  for (int r = 0; r < def::nrows; ++r)
    for (int j = 0; j < def::n; ++j) {
      const def::cplx z = a[r * def::n + j];
      const zd want = f(coord(j), coord(global_row(r)));
      e = std::max(e, std::abs(zd(z.real(), z.imag()) - want));
    }
  return e;
}

// As the driver brings a natural physical field into the spectral layout:
// fft2 in place, then one transpose. Collective.
inline void to_spectral(def::Block& a) {
  fft::fft2(a, a);
  fft::mpitranspose(a);
}

// The spectral velocity of the physical field (u, v), prepared as the driver
// prepares its initial field. Collective.
template <class F, class G>
void spectral_velocity(def::Block& uh, def::Block& vh, F u, G v) {
  sample(uh, u);
  sample(vh, v);
  to_spectral(uh);
  to_spectral(vh);
}

// The way back, 1/n² included: spectral in, natural physical out. Collective.
inline void to_physical(const def::Block& h, def::Block& a) {
  fft::ifft2(h, a);
  fft::mpitranspose(a);
}

// The coefficient blocks of init (ik, il, k2, p1, p2, p3, d), built once per
// test program. Not collective.
inline void ensure_coefficients() {
  static bool done = false;
  if (done) return;
  init::initialization(init::u, init::v, init::vt, init::fx, init::fy, init::ik, init::il,
                       init::k2, init::p1, init::p2, init::p3, init::d);
  done = true;
}

inline bool same_bits(def::cplx a, def::cplx b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace fields
