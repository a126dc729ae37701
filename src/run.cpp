#include "run.hpp"

#include <mpi.h>

#include "init.hpp"
#include "press.hpp"
#include "seeded.hpp"

namespace run {

// Every block of a run is of the grid's size: the 30 complex and 8 real
// blocks of the run itself and its diagnostics and snapshot, with room to spare.
ArenaReservation::ArenaReservation(const grid::Grid& g) {
  block::reserve_arena(40 * block::arena_bytes(std::size_t(g.bs), sizeof(def::cplx)));
}

Run::Run(const settings::Settings& opts, grid::Grid layout)
    : s(opts),
      g(std::move(layout)),
      arena_(g),
      transforms(g),
      coef(g, s.visc()),
      st(g),
      force(g),
      ops(transforms, sgs::cs2(g.dx)),
      vort(transforms),
      omega(grid::make_block(g)) {}

void Run::initial_field() {
  // The seeded field is made in the spectral layout; the default one is made
  // in the physical layout and transformed.
  const bool seeded = s.seed.has_value();
  if (!seeded) init::random_field(g, st.u, st.v);
  MPI_Barrier(MPI_COMM_WORLD);
  // The forward transform of a natural-physical block leaves ky along the
  // row; the extra transpose brings kx along the row, the layout of the
  // coefficient blocks. The forcing is zero and stays zero.
  for (block::Block* a : {&st.u, &st.v, &force.fx, &force.fy}) {
    if (seeded && (a == &st.u || a == &st.v)) continue;
    transforms.fft2(*a, *a);
    transforms.mpitranspose(*a);
  }
  if (seeded)
    seeded::field(g, *s.seed, s.energy > 0 ? s.energy : seeded::default_energy, st.u, st.v);
  else
    init::shape_spectrum(st.u, st.v, coef.k2);
  press::pressure_proj(st.u, st.v, coef.p1, coef.p2, coef.p3);
}

}  // namespace run
