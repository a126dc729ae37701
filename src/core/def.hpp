// Physical and numerical constants of a Vortane run, the defaults of the run
// settings, and the complex arithmetic every operator shares.
#pragma once

#include <complex>

namespace def {

// The real type of the fields, coefficients and arithmetic of a run. Code
// that computes with field values names it, never float itself, so that the
// same source serves another precision.
using real = float;

// A complex value is a pair of reals, real part first (layout-compatible
// with fftwf_complex and MPI_C_COMPLEX).
using cplx = std::complex<real>;

// ---- constants --------------------------------------------------------------
inline constexpr int root = 0;
inline constexpr float pi = 3.1415927f;
inline constexpr cplx ii{0.0f, 1.0f};
inline constexpr float lx = 2.0f * pi;  // side of the periodic square
inline constexpr float ly = 2.0f * pi;
inline constexpr float t = 1.0f;
inline constexpr float theta = 0.5f;  // implicit weight of the Crank–Nicolson factor
inline constexpr float c = 0.5f;
inline constexpr float hyper = 1.0f;
inline constexpr float cs = 0.4f;  // Smagorinsky constant

// ---- defaults of the run settings ------------------------------------------
inline constexpr int n = 512;        // grid points per direction
inline constexpr int nproc = 2;      // processes the run is made for
inline constexpr int nt = 10000;     // time steps
inline constexpr float dt = 0.0025f;
inline constexpr float re = 2933.544f;  // stored as 2933.5439453125
inline constexpr int plot_freq = 500;

// ---- complex arithmetic -----------------------------------------------------
// Element access by parts: GCC's vectorizer gives up on loops that copy whole
// std::complex values to or from memory, so hot loops load and store through
// the two parts.
inline cplx load(const cplx& z) { return {z.real(), z.imag()}; }
inline void store(cplx& dst, cplx z) {
  dst.real(z.real());
  dst.imag(z.imag());
}

// The full complex product as written, re = a·c − b·d, im = a·d + b·c.
// std::complex's operator* differs for non-finite values (NaN recovery).
inline cplx cmul(cplx p, cplx q) {
  return {p.real() * q.real() - p.imag() * q.imag(), p.real() * q.imag() + p.imag() * q.real()};
}
// A real coefficient scaling both parts.
inline cplx rscale(float x, cplx z) { return {x * z.real(), x * z.imag()}; }
// The product with the complex number (x, 0): re = x·re − 0·im, im = x·im + 0·re.
// Equal to rscale for finite values but for the sign of zeros.
inline cplx rmul(float x, cplx z) {
  return {x * z.real() - 0.0f * z.imag(), x * z.imag() + 0.0f * z.real()};
}

}  // namespace def
