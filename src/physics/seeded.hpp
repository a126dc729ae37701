// A seeded initial velocity that is the same flow on any process count and
// any grid: each mode's value depends only on the seed and its wavenumber.
#pragma once

#include <cstdint>

#include "core/grid.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace seeded {

// Wavenumbers set: |k| ≤ kmax (and |kx|, |ky| < n/2). The spectral shape
// below has fallen to 8·10⁻¹⁰ of its peak at |k| = 12, so the modes left out
// carry nothing a single-precision field could hold.
inline constexpr int kmax = 12;

// The energy of a seeded field when none is given: that of the default
// initial field (def::seeded_energy).
inline constexpr double default_energy = def::seeded_energy;

// One mode's velocity before scaling, in double precision: (u, v) of the
// physical field's Fourier coefficient at (kx, ky) (the physical field is
// Σ c(k) e^{i k·x}). Amplitude and phase of each component come from a
// counter-based hash of (seed, kx, ky, component), a complex Gaussian
// sqrt(−2 ln r₁)·e^{2πi r₂} shaped by ½|k|⁴ exp(−π|k|²/16) like the default
// field, then projected onto k⊥. Hermitian: c(−k) = conj c(k); zero at
// k = 0 and outside |k| ≤ kmax.
struct Mode {
  double ur, ui, vr, vi;
};
Mode mode(std::uint64_t seed, int kx, int ky);
// The same on a rectangle: the draws of the mode of indices (ix, iy), its
// shape and projection at its wavenumber (kx, ky) = (2π/lx·ix, 2π/ly·iy);
// zero outside |k| ≤ kmax. On the 2π square the mode above.
Mode mode(std::uint64_t seed, int ix, int iy, double kx, double ky);

// The factor that brings the modes of mode() set on an n-point grid to
// kinetic energy e0: sqrt(e0 / Σ ½(|u|² + |v|²)). The sum runs over every
// mode set in one fixed order on every process, so every process gets the
// same factor without communication.
double energy_factor(std::uint64_t seed, double e0, int n);
// The same over the modes set on the grid g (the wavenumbers of a rectangle).
double energy_factor(std::uint64_t seed, double e0, const grid::Grid& g);

// uh, vh ← the seeded velocity in the spectral layout: nx·ny·f·c(k) rounded
// once to single precision at every mode this process holds (nx·ny because
// the inverse transform divides by it), zero elsewhere; not yet projected
// in single precision (the run's projection follows). Not collective.
void field(const grid::Grid& g, std::uint64_t seed, double e0, block::Block& uh,
           block::Block& vh);

}  // namespace seeded

}  // namespace VORTANE_PRECISION
}  // namespace vortane
