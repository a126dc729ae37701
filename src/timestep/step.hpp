// One time step of the spectral velocity: the advection update, the
// dissipation of the run type, the projection.
#pragma once

#include <optional>

#include "physics/advec.hpp"
#include "physics/coeffs.hpp"
#include "physics/force.hpp"
#include "driver/settings.hpp"
#include "physics/sgs.hpp"
#include "timestep/state.hpp"

namespace step {

using block::Block;

// The body force of the momentum equations in the spectral layout, added to
// the advection tendency at every step: zero unless a forcing writes it. A
// steady force is written once; the ring's is renewed before every step.
struct Forcing {
  explicit Forcing(const grid::Grid& g) : fx(grid::make_block(g)), fy(grid::make_block(g)) {}
  Forcing(const Forcing&) = delete;
  Forcing& operator=(const Forcing&) = delete;
  // The force of step tt, before the step. Not collective.
  void renew(int tt) {
    if (ring) ring->write(tt, fx, fy);
  }
  Block fx, fy;
  std::optional<force::Ring> ring;
};

// The operators of a step, each with its own scratch, transforming through
// the run's Transforms.
struct Operators {
  // real_products: the advection's products of a dealiased run.
  Operators(fft::Transforms& t, float cs2, bool real_products = false)
      : advection(t, real_products), smagorinsky(t, cs2) {}
  advec::Advection advection;
  sgs::Smagorinsky smagorinsky;
};

// Advances the state by one step, numbered st.clock.tt + 1 (forward Euler for the
// first step of a run, Adams–Bashforth after), and sets st.clock.tt to it; the
// force of that step is renewed first:
//   DNS   advection, the implicit factor d (viscosity, drag, hyperviscosity),
//         the projection;
//   LES   advection, the Smagorinsky update, the projection;
//   NONE  advection, the projection.
// Collective: the transforms of the operators (5 for DNS and NONE, 11 for LES).
void step(const settings::Settings& s, state::State& st, Operators& ops,
          const coeffs::Coefficients& c, Forcing& f);

}  // namespace step
