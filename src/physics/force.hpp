// The body forces of a run, written into the forcing blocks fx, fy in the
// spectral layout (the forward transform's scaling: a mode's value is n²
// times its Fourier coefficient).
#pragma once

#include <cstdint>
#include <vector>

#include "core/grid.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace force {

using block::Block;

// fxh ← F·sin(kf·y), fyh ← 0: the modes (kx, ky) = (0, ±kf) of fxh set to
// n²·F/(2i) = (0, ∓n²·F/2), every other value left as it is (zero). The
// steady force of the Kolmogorov flow; not collective.
void kolmogorov(const grid::Grid& g, def::real amp, int kf, Block& fxh, Block& fyh);

// On a rectangle lx × ly the wavenumbers are k = (2π/lx·i, 2π/ly·j): the
// Kolmogorov force's kf counts units of 2π/ly (F·sin(2π·kf·y/ly)), the
// ring's band is one of |k| itself.
//
// The ring forcing: on every mode k of the band kf − w/2 ≤ |k| ≤ kf + w/2,
// the divergence-free force of Fourier coefficient
//   f_k = a·i·exp(i·phi_k)·(ky, −kx)/|k|,   phi_−k = −phi_k
// (a real field), its phases drawn anew for every step and the amplitude a
// the same on every mode, fixed so that the force's mean square is
// ⟨|f|²⟩ = M·a² = 2·eps/dt over the M modes of the band.
//
// With the Adams–Bashforth step the force of step n enters the velocity as
// 3/2·dt·f_n at step n and −1/2·dt·f_n at step n + 1 (through the tendency
// history), in all dt·f_n. Forces of different steps are independent, so the
// mean energy they put in per step is ½·dt²·⟨|f|²⟩ = eps·dt: the injection
// rate is eps, as for white noise stepped by forward Euler, while the energy
// input of each single step is spread over two steps.
//
// The phase of a mode at step tt is 2π times a uniform number made by
// hashing (seed, tt, kx, ky) with splitmix64: the same on any number of
// processes, and renewing it allocates nothing.
class Ring {
 public:
  Ring(const grid::Grid& g, def::real kf, def::real width, def::real eps, def::real dt, std::uint64_t seed);

  // fxh, fyh ← the force of step tt at the band's modes held here; the other
  // modes are not touched and stay zero. Not collective.
  void write(int tt, Block& fxh, Block& fyh) const;

  // The band's modes on the whole grid (M above), both of each pair ±k.
  int modes() const { return total_; }

 private:
  struct Mode {
    int m;          // position in the block
    int kx, ky;     // the wavenumber
    bool mirrored;  // the mode −k of its pair: phase −phi of the mode +k
    double ux, uy;  // a·n²·(ky, −kx)/|k|
  };
  std::vector<Mode> local_;
  int total_ = 0;
  std::uint64_t seed_;
};

// The phase 2π·r, r uniform in [0, 1), of the mode (kx, ky) at step tt.
double ring_phase(std::uint64_t seed, int tt, int kx, int ky);

}  // namespace force

}  // namespace VORTANE_PRECISION
}  // namespace vortane
