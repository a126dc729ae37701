#include "driver/run.hpp"

#include <mpi.h>

#include "io/initial_file.hpp"
#include "models/model.hpp"
#include "physics/filt.hpp"
#include "physics/init.hpp"
#include "physics/press.hpp"
#include "physics/seeded.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace run {

// Every block of a run is of the grid's size: the 30 complex and 8 real
// blocks of the run itself and its diagnostics and snapshot, with room to spare.
// The tracers add at most 7 complex blocks' worth (their operator's
// scratch, the factors and a copy of v) and 6 per tracer (the field, its
// history or stage tendencies).
ArenaReservation::ArenaReservation(const grid::Grid& g, int tracers) {
  const std::size_t blocks = tracers > 0 ? 40 + 7 + 6 * std::size_t(tracers) : 40;
  block::reserve_arena(blocks * block::arena_bytes(std::size_t(g.bs), sizeof(def::cplx)));
}

Run::Run(const settings::Settings& opts, grid::Grid layout)
    : s(opts),
      g(std::move(layout)),
      arena_(g, s.tracers),
      transforms(g),
      coef(g, s),
      st(g, model::facts(s.model).fields),
      force(g),
      ops(transforms, sgs::cs2(g.filter_width()), s.dealias),
      eq(s, ops, coef, force),
      vort(transforms),
      omega(grid::make_block(g)) {
  st.clock.dt = s.dt;
  st.origin = settings::origin(s);
  force.source = forcing::make(g, s);
  force.white = s.forcing == settings::ForcingType::ring;
  force.made_dt = force.dt = s.dt;
  // The tracers' fields and advection, which the flow's advection hands its
  // physical velocity; none in a run without them.
  if (s.tracers > 0) {
    ops.tracer = std::make_unique<tracer::Advection>(transforms, def::real(s.tracer_gradient));
    ops.advection.keep_velocity(&ops.tracer->ur(), &ops.tracer->vr());
    for (int j = 0; j < s.tracers; ++j) st.add_field(tracer::name(j));
  }
  scheme = scheme::make(s.scheme, eq, st);
}

void Run::step() {
  scheme->step();
  if (s.filter == "none") return;
  const auto [u, v] = velocity();
  if (s.filter == "gaussian")
    filt::gaussian(u, v, coef.ik, coef.il, filt::gc(g.dx));
  else
    filt::cut_off(u, v, coef.ik, coef.il, filt::kc(g.nx));
}

void Run::initial_field() {
  using settings::InitType;
  // A seeded field is made in the spectral layout, every other in the
  // natural physical layout and transformed.
  const bool seeded = s.seed.has_value();
  bool vorticity = false;
  const auto [u, v] = velocity();
  if (!seeded) {
    switch (s.init) {
      case InitType::random: init::random_field(g, u, v); break;
      case InitType::taylor_green: init::taylor_green(g, s.init_k, u, v); break;
      case InitType::shear_layer: init::shear_layer(g, u, v); break;
      case InitType::file:
        vorticity = init::read_file(init_name.empty() ? s.init_file : init_name, g, u, v,
                                    s.init_sign) ==
                    init::FileField::vorticity;
        break;
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // The forward transform of a natural-physical block leaves ky along the
  // row; the extra transpose brings kx along the row, the layout of the
  // coefficient blocks. Then the forcing, as a restored run makes it.
  if (!seeded) {
    for (block::Block* a : {&u, &v}) transforms.to_spectral(*a);
  }
  forcing_field();
  if (seeded)
    seeded::field(g, *s.seed, s.energy > 0 ? s.energy : seeded::default_energy, u, v);
  else if (s.init == InitType::random)
    init::shape_spectrum(u, v, coef.k2);
  if (vorticity) init::velocity_of_vorticity(u, v, coef.ik, coef.il, coef.k2);
  // A dealiased run starts inside the two-thirds band, where every later
  // tendency keeps it.
  if (s.dealias) {
    coeffs::truncate(g, u);
    coeffs::truncate(g, v);
  }
  eq.constrain(st.blocks().first(equation::Equation::flow));
  // The tracers, in the natural physical layout and transformed like the
  // velocity, inside the band of a dealiased run.
  for (int j = 0; j < eq.tracers(); ++j) {
    tracer::initial(s, g, tracer(j), tracer_name);
    transforms.to_spectral(tracer(j));
    if (s.dealias) coeffs::truncate(g, tracer(j));
  }
}

void Run::forcing_field() {
  // The tendencies add the forcing at every step: a restored run makes it
  // by the same transforms as a new one, so that it holds the same bits.
  // The blocks are zero here; a steady force is written into the spectral
  // layout after them, the ring's before every step (from the step's number,
  // so a restored run draws the same phases).
  for (block::Block* a : {&force.fx, &force.fy}) transforms.to_spectral(*a);
  force.steady();
}

}  // namespace run

}  // namespace VORTANE_PRECISION
}  // namespace vortane
