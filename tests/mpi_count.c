/* Counts the exchanges of a run through the MPI profiling interface:
 * preloaded into each process, it passes every MPI_Alltoall and MPI_Barrier
 * on to PMPI and, at MPI_Finalize, prints one line on standard error,
 *   alltoall rank R: C barriers B
 * with the process's rank R, its count C of all-to-alls and B of barriers
 * (a transform that reads the other processes' rows from shared memory makes
 * one barrier instead of an all-to-all). */
#include <mpi.h>
#include <stdio.h>

static long alltoall_calls = 0;
static long barrier_calls = 0;

int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  ++alltoall_calls;
  return PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

int MPI_Barrier(MPI_Comm comm) {
  ++barrier_calls;
  return PMPI_Barrier(comm);
}

int MPI_Finalize(void) {
  int rank = -1;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  fprintf(stderr, "alltoall rank %d: %ld barriers %ld\n", rank, alltoall_calls, barrier_calls);
  fflush(stderr);
  return PMPI_Finalize();
}
