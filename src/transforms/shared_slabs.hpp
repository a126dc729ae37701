// The slabs of every process of a node in one piece of shared memory (an MPI
// shared-memory window), so that a transform's transpose can read the rows
// it needs straight from where the other processes transformed them,
// instead of packing them, sending them through an all-to-all and unpacking
// them: one read in place of three copies.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace shared_slabs {

// Why `bytes` of shared memory cannot be had in the directory `dir`, in words
// for a user; empty when they can, or when `dir` is empty (nothing to ask).
// Asked by making a file of `bytes` there and removing it again: a missing,
// read-only or unwritable directory, a plain file in its place, no inode or
// too few free bytes each give their reason.
std::string no_room(const std::string& dir, double bytes);

// Two slabs of rows × cols complex values per process, each 64-byte aligned,
// in memory every process of MPI_COMM_WORLD can read. Open only when every
// process runs on the same node. The two slabs take turns: a transform
// writes its own slab of one parity, fences, and reads the others' slabs of
// that parity; the next transform uses the other parity, so one fence per
// transform keeps every writer behind the readers of the slab it reuses.
class SharedSlabs {
 public:
  SharedSlabs() = default;
  SharedSlabs(const SharedSlabs&) = delete;
  SharedSlabs& operator=(const SharedSlabs&) = delete;
  // The window must have been closed before MPI ends; a destructor cannot
  // make the collective call.
  ~SharedSlabs() = default;

  // Makes the window when every process shares one node, the file system
  // behind shared memory has room for it and the memory can be had on every
  // process; otherwise leaves it closed. Collective over MPI_COMM_WORLD;
  // every process comes back with the same answer.
  bool open(int rows, int cols);
  // Why the last open() left the window closed, in words for a user (the
  // first process's words give the figures); empty when it is open.
  const std::string& refusal() const { return refusal_; }
  // Frees the window. Collective; nothing when closed.
  void close();
  bool is_open() const { return win_ != MPI_WIN_NULL; }

  // This process's slab of parity `turn` (0 or 1), and that of process p.
  def::cplx* mine(int turn) { return slab_[std::size_t(2 * rank_ + turn)]; }
  const def::cplx* of(int p, int turn) const { return slab_[std::size_t(2 * p + turn)]; }

  // Every process's writes to its slabs visible to every other process, and
  // every process past its reads before the fence. Collective; call from
  // the thread that talks to MPI.
  void fence();

 private:
  MPI_Comm node_ = MPI_COMM_NULL;
  MPI_Win win_ = MPI_WIN_NULL;
  int rank_ = 0;
  std::string refusal_;
  std::vector<def::cplx*> slab_;  // process p's slab of parity t at 2p + t
};

}  // namespace shared_slabs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
