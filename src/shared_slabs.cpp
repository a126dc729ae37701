#include "shared_slabs.hpp"

#include <cstdint>

#include "collective.hpp"

namespace shared_slabs {

bool SharedSlabs::open(int rows, int cols) {
  int world = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  // Ordered by world rank, so that node rank p is world rank p.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node_);
  int on_node = 0;
  MPI_Comm_size(node_, &on_node);
  // The same on every process: either all share one node or each sees fewer.
  if (on_node != world) {
    MPI_Comm_free(&node_);
    return false;
  }

  // A window that cannot be had (no room for the shared segment) is an
  // answer, not an abort: the transforms then exchange by all-to-all.
  MPI_Comm_set_errhandler(node_, MPI_ERRORS_RETURN);
  MPI_Info info;
  MPI_Info_create(&info);
  // Each process's segment on pages of its own. The library may put a header
  // before a segment, so each starts 64 bytes early and its slabs at the
  // next multiple of 64 bytes, aligned for FFTW's codelets: the segments are
  // mapped at page boundaries in every process, so every process finds the
  // same start.
  MPI_Info_set(info, "alloc_shared_noncontig", "true");
  const MPI_Aint bytes = MPI_Aint(2) * rows * cols * MPI_Aint(sizeof(def::cplx));
  constexpr MPI_Aint align = 64;
  void* base = nullptr;
  const int made =
      MPI_Win_allocate_shared(bytes + align, int(sizeof(def::cplx)), info, node_, &base, &win_);
  MPI_Info_free(&info);

  bool usable = made == MPI_SUCCESS;
  if (usable) {
    slab_.assign(std::size_t(2 * world), nullptr);
    for (int p = 0; p < world && usable; ++p) {
      MPI_Aint size = 0;
      int unit = 0;
      void* at = nullptr;
      usable = MPI_Win_shared_query(win_, p, &size, &unit, &at) == MPI_SUCCESS &&
               size >= bytes + align;
      const auto start = reinterpret_cast<std::uintptr_t>(at);
      auto* slabs = reinterpret_cast<def::cplx*>((start + align - 1) / align * align);
      slab_[std::size_t(2 * p)] = slabs;
      slab_[std::size_t(2 * p + 1)] = slabs + std::size_t(rows) * cols;
    }
  }
  if (collective::agree(usable ? 0 : 1) != 0) {
    if (made == MPI_SUCCESS) MPI_Win_free(&win_);
    win_ = MPI_WIN_NULL;
    slab_.clear();
    MPI_Comm_free(&node_);
    return false;
  }
  // One passive epoch for the window's whole life: loads and stores go
  // straight to the memory, ordered by the fences.
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win_);
  return true;
}

void SharedSlabs::close() {
  if (!is_open()) return;
  MPI_Win_unlock_all(win_);
  MPI_Win_free(&win_);
  win_ = MPI_WIN_NULL;
  slab_.clear();
  MPI_Comm_free(&node_);
}

void SharedSlabs::fence() {
  MPI_Win_sync(win_);
  MPI_Barrier(node_);
  MPI_Win_sync(win_);
}

}  // namespace shared_slabs
