// Helpers for tests that run on every process of an MPI job.
#pragma once

#include <mpi.h>

namespace mpi_test {

// True on every rank when the verdict holds on every rank. Collective: every
// rank must reach it, so a test never leaves early between collective calls.
inline bool all_ranks(bool local) {
  int in = local ? 1 : 0, out = 0;
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return out != 0;
}

}  // namespace mpi_test
