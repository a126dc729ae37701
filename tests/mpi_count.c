/* Counts the all-to-all exchanges of a run through the MPI profiling
 * interface: preloaded into each process, it passes every MPI_Alltoall on to
 * PMPI_Alltoall and, at MPI_Finalize, prints one line on standard error,
 *   alltoall rank R: C
 * with the process's rank R and its count C. */
#include <mpi.h>
#include <stdio.h>

static long alltoall_calls = 0;

int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  ++alltoall_calls;
  return PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

int MPI_Finalize(void) {
  int rank = -1;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  fprintf(stderr, "alltoall rank %d: %ld\n", rank, alltoall_calls);
  fflush(stderr);
  return PMPI_Finalize();
}
