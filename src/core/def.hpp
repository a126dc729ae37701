// Physical and numerical constants of a Vortane run, the defaults of the run
// settings, and the complex arithmetic every operator shares.
#pragma once

#include <complex>

// The units of the real type are compiled within vortane::sp (float) or
// vortane::dp (double), the build's inline namespace; the precision-free
// units are compiled without one and cannot include this header.
#ifndef VORTANE_PRECISION
#error "a unit of the real type: compile it with VORTANE_PRECISION (sp or dp)"
#endif

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace def {

// The real type of the fields, coefficients and arithmetic of a run. Code
// that computes with field values names it, never float itself: the library
// is compiled once with real = float (the default, single precision) and
// once with VORTANE_DOUBLE defined, real = double (--precision double).
#ifdef VORTANE_DOUBLE
using real = double;
#else
using real = float;
#endif
inline constexpr bool double_precision = sizeof(real) == sizeof(double);

// A complex value is a pair of reals, real part first (layout-compatible
// with FFTW's complex type of the same precision and with the MPI complex
// type of collective::type<def::cplx>()).
using cplx = std::complex<real>;

// The name of the precision, as --precision takes it.
inline constexpr const char* precision = double_precision ? "double" : "single";

// In the single build the value of a constant as the default job has always
// stored it (a single-precision bit pattern); in the double build the
// decimal value it stands for, rounded once to double.
#ifdef VORTANE_DOUBLE
#define VORTANE_CONST(single, decimal) (decimal)
#else
#define VORTANE_CONST(single, decimal) (single)
#endif

// ---- constants --------------------------------------------------------------
inline constexpr int root = 0;
inline constexpr real pi = VORTANE_CONST(3.1415927f, 3.14159265358979323846);
inline constexpr cplx ii{0.0f, 1.0f};
inline constexpr real lx = 2.0f * pi;  // side of the periodic square
inline constexpr real ly = 2.0f * pi;
inline constexpr real t = 1.0f;
inline constexpr real theta = 0.5f;  // implicit weight of the Crank–Nicolson factor
inline constexpr real c = 0.5f;
inline constexpr real hyper = 1.0f;
inline constexpr real cs = VORTANE_CONST(0.4f, 0.4);  // Smagorinsky constant

// ---- defaults of the run settings ------------------------------------------
inline constexpr int n = 512;        // grid points per direction
inline constexpr int nproc = 2;      // processes the run is made for
inline constexpr int nt = 10000;     // time steps
inline constexpr real dt = VORTANE_CONST(0.0025f, 0.0025);
// Single: stored as 2933.5439453125.
inline constexpr real re = VORTANE_CONST(2933.544f, 2933.544);
inline constexpr int plot_freq = 500;
// Kinetic energy ½⟨u² + v²⟩ of the default initial field (the random field
// of 512² points on two processes, shaped and projected), measured from its
// first diagnostics sample: the energy of a seeded field when none is given.
inline constexpr double seeded_energy = 1.0312678609948052e-3;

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
inline cplx rscale(real x, cplx z) { return {x * z.real(), x * z.imag()}; }
// The product with the complex number (x, 0): re = x·re − 0·im, im = x·im + 0·re.
// Equal to rscale for finite values but for the sign of zeros.
inline cplx rmul(real x, cplx z) {
  return {x * z.real() - 0.0f * z.imag(), x * z.imag() + 0.0f * z.real()};
}

}  // namespace def

}  // namespace VORTANE_PRECISION
}  // namespace vortane
