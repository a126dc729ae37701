#include "run.hpp"

#include <mpi.h>

#include "init.hpp"
#include "press.hpp"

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
  init::random_field(g, st.u, st.v);
  MPI_Barrier(MPI_COMM_WORLD);
  // The forward transform of a natural-physical block leaves ky along the
  // row; the extra transpose brings kx along the row, the layout of the
  // coefficient blocks. The forcing is zero and stays zero.
  for (block::Block* a : {&st.u, &st.v}) {
    transforms.fft2(*a, *a);
    transforms.mpitranspose(*a);
  }
  forcing_field();
  init::shape_spectrum(st.u, st.v, coef.k2);
  press::pressure_proj(st.u, st.v, coef.p1, coef.p2, coef.p3);
}

void Run::forcing_field() {
  // The tendencies add the forcing at every step: a restored run makes it
  // by the same transforms as a new one, so that it holds the same bits.
  for (block::Block* a : {&force.fx, &force.fy}) {
    transforms.fft2(*a, *a);
    transforms.mpitranspose(*a);
  }
}

}  // namespace run
