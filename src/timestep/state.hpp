// What a time step reads and writes: the spectral velocity, the history of
// each explicit update, and the step counter. Saving and restoring a run is
// saving and restoring this.
#pragma once

#include "core/grid.hpp"
#include "timestep/clock.hpp"

namespace state {

using block::Block;

// All blocks spectral but vt, zero when made.
struct State {
  explicit State(const grid::Grid& g)
      : u(grid::make_block(g)),
        v(grid::make_block(g)),
        axc(grid::make_block(g)),
        ayc(grid::make_block(g)),
        axp(grid::make_block(g)),
        ayp(grid::make_block(g)),
        bxc(grid::make_block(g)),
        byc(grid::make_block(g)),
        bxp(grid::make_block(g)),
        byp(grid::make_block(g)),
        vt(grid::make_block(g)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Block u, v;      // the spectral velocity
  Block axc, ayc;  // advection tendencies of the latest step
  Block axp, ayp;  // advection tendencies of the previous step: the Adams–Bashforth history
  Block bxc, byc;  // sub-grid tendencies of the latest step ("LES")
  Block bxp, byp;  // their history
  Block vt;        // eddy viscosity of the latest step, transposed physical layout
  // The latest step taken (clock.tt, 0 before the first: step tt + 1 is
  // forward Euler when tt is 0, Adams–Bashforth on the stored history after),
  // the step size and the model time.
  timeline::Clock clock;
};

}  // namespace state
