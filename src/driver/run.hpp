// A run as one value: its settings, grid, transforms, coefficients, state and
// operators, made once and alive until the process ends.
#pragma once

#include <memory>

#include "driver/settings.hpp"
#include "io/view.hpp"
#include "physics/equation.hpp"
#include "physics/operators.hpp"
#include "physics/vorticity.hpp"
#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace run {

// Makes room in the block arena for every process-wide block of a run on g,
// so that all of them lie in 2 MiB pages; constructed first. With tracers,
// room for theirs too.
struct ArenaReservation {
  explicit ArenaReservation(const grid::Grid& g, int tracers = 0);
};

class Run {
 public:
  // The run with settings opts on grid layout (seen from its rank). The plans are
  // not made yet: transforms.init_fftw_plans() comes before any transform.
  Run(const settings::Settings& opts, grid::Grid layout);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The initial velocity in the state: the field of s.init (the random
  // field by default) in the natural physical layout, a barrier, the
  // start-up transform of the velocity and the forcing into the spectral
  // layout, the random field's shaped spectrum (the velocity of a vorticity
  // read from a file), a steady force, the two-thirds truncation of a
  // dealiased run, the projection. With a seed, the seeded field
  // (seeded::field), made in the spectral layout, in place of the field of
  // s.init, its transform and its shaping. Collective.
  void initial_field();

  // The forcing brought into the spectral layout, as initial_field() does: a
  // run restored from a checkpoint calls this instead. Collective.
  void forcing_field();

  // One time step of the state by the run's time scheme, then the filter of
  // --filter on the velocity, if any. Collective.
  void step();

  // The vorticity of the current velocity into omega, natural physical
  // layout. Collective.
  void compute_vorticity() {
    const auto [u, v] = velocity();
    vort.vorticity(u, v, omega, coef.ik, coef.il);
  }

  // The velocity that advects, as the equation forms it from the state's
  // fields: what the step from the flow, the guard and the outputs read.
  equation::Equation::Pair<const block::Block> velocity() const {
    return equation::Equation::velocity(st.blocks());
  }
  equation::Equation::Pair<block::Block> velocity() {
    return equation::Equation::velocity(st.blocks());
  }
  // Passive tracer j (0-based) of the state.
  block::Block& tracer(int j) { return equation::Equation::tracer(st.blocks(), j); }
  const block::Block& tracer(int j) const { return equation::Equation::tracer(st.blocks(), j); }
  // What the outputs see of the run (outputs::View): read-only but for the
  // scratch of the transforms and the vorticity, and omega.
  outputs::View view() {
    return {s, settings::table(), g, st, coef, force, ops.smagorinsky.cs2(), transforms, vort, omega};
  }

  const settings::Settings s;
  const grid::Grid g;
  // The names its initial field and tracer are read by: the files the
  // driver opened and checked (files::Input::name()), whatever their paths
  // name meanwhile; empty, the paths of the settings.
  std::string init_name, tracer_name;

 private:
  ArenaReservation arena_;

 public:
  fft::Transforms transforms;
  coeffs::Coefficients coef;
  state::State st;
  step::Forcing force;
  step::Operators ops;
  equation::Equation eq;
  std::unique_ptr<scheme::Scheme> scheme;  // declares its history in st
  vorticity::Vorticity vort;
  block::Block omega;  // the vorticity, natural physical layout
};

}  // namespace run

}  // namespace VORTANE_PRECISION
}  // namespace vortane
