// The initial velocity: a random field, its spectrum shaped; the classic
// test flows; a field read from a netCDF file.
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

// What an initial-field file holds: the vorticity as a variable
// "vorticity", or the velocity as "u" and "v", each of dimensions (y, x) on
// the grid's ny × nx points (the stitched vorticity.nc of vortane-post, a frame of a
// series), or (x, y), the transpose: the names of the dimensions tell which;
// others are refused.
enum class FileField { vorticity, velocity };

// The two signs of a vorticity in a file, as its attribute sign_convention
// states them: the usual ω = ∂v/∂x − ∂u/∂y of the series and the stitched
// field, and its negative ∂u/∂y − ∂v/∂x, the sign of the per-process
// snapshots and of the solver's own vorticity.
inline constexpr const char* sign_attribute = "sign_convention";
inline constexpr const char* usual_sign = "dv/dx - du/dy";
inline constexpr const char* snapshot_sign = "du/dy - dv/dx";

// The fault of path as the initial field of an nx × ny grid, or an empty
// text: the file cannot be read, holds neither form, has dimensions named
// other than (y, x) or (x, y), has another grid size, or a value that is not
// finite; a vorticity whose sign the file does not state (or states
// otherwise than told) unless told is "usual" or "snapshot" (--init-sign;
// empty: the file must state it), or a point the file marks as missing
// (missing::Marks); a file that holds both forms. Reads the whole file,
// opened by `name` (files::Input::name(); empty: path), path the name in
// the messages; not collective.
std::string check_file(const std::string& path, int nx, int ny, const std::string& told = {},
                       const std::string& name = {});

// Reads this process's rows of the field in path (checked by check_file
// with the same told) into the natural physical layout: the vorticity into
// u, as ∂u/∂y − ∂v/∂x (a file of the usual sign is negated, which flips the
// sign bit and nothing else), v zero; or the velocity into u, v. Not
// collective.
FileField read_file(const std::string& path, const grid::Grid& g, block::Block& u,
                    block::Block& v, const std::string& told = {});

// The divergence-free velocity of the vorticity that u holds (spectral
// layout): the stream function psi = −ω/s, u = il·psi, v = −(ik·psi); the
// zero mode zero. In place, not collective.
void velocity_of_vorticity(block::Block& u, block::Block& v, const block::Block& ik,
                           const block::Block& il, const block::RealBlock& k2);

}  // namespace init

}  // namespace VORTANE_PRECISION
}  // namespace vortane
