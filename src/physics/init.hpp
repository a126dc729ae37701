// The initial velocity: a random field, its spectrum shaped; the classic
// test flows; the velocity of a vorticity (the reader of a field from a
// netCDF file is io/initial_file.hpp).
#pragma once

#include <string>

#include "core/grid.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace init {

// u, v ← (2r − 1, 0) in the natural physical layout, r the uniform draws of
// the process's generator, alternating u, v position by position. The
// generator: std::seed_seq over 12 entries rank·86345 + 23456, std::mt19937
// seeded from it, each draw the top 24 bits of a 32-bit output times 2^-24.
// Not collective.
void random_field(const grid::Grid& g, block::Block& u, block::Block& v);

// The initial spectrum: per mode, with s = k2, u ← ((0.5·u)·(s·s))·e and the
// same for v, e = exp(−(s·π/16)), each real factor applied as the complex
// number (factor, 0) and every product rounded in this order. The factor
// ½·|k|⁴·exp(−π|k|²/16) peaks at |k|² = 32/π and underflows to zero from
// |k|² = 600 on. Spectral layout, in place, not collective.
void shape_spectrum(block::Block& u, block::Block& v, const block::RealBlock& k2);

// The Taylor–Green vortex of wavenumber k, u = sin(k·x)·cos(k·y),
// v = −cos(k·x)·sin(k·y) (on a rectangle lx × ly, kx = 2πk/lx and
// ky = 2πk/ly in the two, and v times kx/ky), in the natural physical layout (imaginary parts
// zero), each value evaluated in double precision and rounded once. An exact
// solution of the Navier–Stokes equations whose amplitude decays as
// exp(−nu·(kx² + ky²)·t): its nonlinear term is a pressure gradient. Not collective.
void taylor_green(const grid::Grid& g, int k, block::Block& u, block::Block& v);

// The double shear layer: u = tanh(rho·(y/2π − 1/4)) for y ≤ π and
// tanh(rho·(3/4 − y/2π)) above, v = delta·sin(x), rho = 30, delta = 0.05:
// two shear layers that the perturbation rolls up into vortices. Natural
// physical layout, as taylor_green. Not collective.
void shear_layer(const grid::Grid& g, block::Block& u, block::Block& v);

// The divergence-free velocity of the vorticity that u holds (spectral
// layout): the stream function psi = −ω/s, u = il·psi, v = −(ik·psi); the
// zero mode zero. In place, not collective.
void velocity_of_vorticity(block::Block& u, block::Block& v, const block::Block& ik,
                           const block::Block& il, const block::RealBlock& k2);

}  // namespace init

}  // namespace VORTANE_PRECISION
}  // namespace vortane
