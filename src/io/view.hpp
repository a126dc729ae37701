// What an output sees of a run: a view that the driver makes from its run,
// so that the outputs depend on no layer above the files.
#pragma once

#include "core/grid.hpp"
#include "core/settings.hpp"
#include "physics/coeffs.hpp"
#include "physics/equation.hpp"
#include "physics/operators.hpp"
#include "physics/vorticity.hpp"
#include "timestep/state.hpp"
#include "transforms/fft.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {

// The settings of the run and the table that says how its files store them,
// the grid, the state (its fields, history and clock) and the fields fixed
// for the run (the coefficients, the force), all read-only. The fields an
// output derives (the vorticity, the physical velocity) need the run's
// transforms and its vorticity operator, which compute in their own
// scratch, and omega, the block the vorticity is put in: these three are
// the only parts of the run an output writes.
struct View {
  const settings::Settings& s;
  settings::Table table;
  const grid::Grid& g;
  const state::State& st;
  const coeffs::Coefficients& coef;
  const step::Forcing& force;
  def::real cs2;  // the sub-grid stress's (cs·Δ)²
  fft::Transforms& transforms;
  vorticity::Vorticity& vort;
  block::Block& omega;  // the vorticity, natural physical layout

  // The vorticity of the current velocity into omega, natural physical
  // layout. Collective.
  void compute_vorticity() const {
    const auto [u, v] = velocity();
    vort.vorticity(u, v, omega, coef.ik, coef.il);
  }

  // The velocity that advects, as the equation forms it from the state's
  // fields; the passive tracers, their count and tracer j (0-based).
  equation::Equation::Pair<const block::Block> velocity() const {
    return equation::Equation::velocity(st.blocks());
  }
  int tracers() const { return int(st.fields().size()) - equation::Equation::flow; }
  const block::Block& tracer(int j) const { return equation::Equation::tracer(st.blocks(), j); }
};

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
