#include "transforms/shared_slabs.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <fmt/format.h>

#include "core/collective.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace shared_slabs {
namespace {

// Where the library keeps the file behind a shared-memory window: OpenMPI's
// setting for it, read through the MPI tools interface, or else /dev/shm,
// where shared memory lives on Linux; empty when neither is there.
std::string backing_directory() {
  std::string dir;
  int provided = 0;
  if (MPI_T_init_thread(MPI_THREAD_SINGLE, &provided) == MPI_SUCCESS) {
    int index = 0, count = 0;
    MPI_T_cvar_handle handle;
    if (MPI_T_cvar_get_index("osc_sm_backing_directory", &index) == MPI_SUCCESS &&
        MPI_T_cvar_handle_alloc(index, nullptr, &handle, &count) == MPI_SUCCESS) {
      std::vector<char> text(std::size_t(count) + 1, '\0');
      if (MPI_T_cvar_read(handle, text.data()) == MPI_SUCCESS) dir = text.data();
      MPI_T_cvar_handle_free(&handle);
    }
    MPI_T_finalize();
  }
  struct statvfs fs {};
  if (dir.empty() && statvfs("/dev/shm", &fs) == 0) dir = "/dev/shm";
  return dir;
}

}  // namespace

// Two sizes in MiB with as many decimals as it takes (up to six) for the
// smaller to read smaller: "0.50 MiB needed, 0.49 MiB free", never "0.5, 0.5".
std::string needed_free(double needed, double free) {
  const double a = needed / 1048576.0, b = free / 1048576.0;
  int digits = 1;
  while (digits < 6 && fmt::format("{:.{}f}", a, digits) == fmt::format("{:.{}f}", b, digits))
    ++digits;
  return fmt::format("{:.{}f} MiB needed, {:.{}f} MiB free", a, digits, b, digits);
}

// Asked before the window is made: when the window's file cannot be made
// there or filled, OpenMPI's creating process gives up while the others wait
// for it inside the allocation for ever. Free bytes alone do not tell: a
// directory out of inodes, read-only, not writable, or a plain file where
// the directory should be has room and takes no file. So a file is made and
// sized there as the window's would be (created, extended to its size, its
// pages reserved), then removed.
std::string no_room(const std::string& dir, double bytes) {
  if (dir.empty()) return {};
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0)
    return fmt::format("the shared-memory directory {} cannot be used ({})", dir,
                       std::strerror(errno));
  const double free = double(fs.f_bavail) * double(fs.f_frsize);
  const auto full = [&] {
    return fmt::format("no room for the shared slabs in {} ({})", dir, needed_free(bytes, free));
  };
  if (free < bytes) return full();
  const auto unusable = [&](int err) {
    return err == ENOSPC ? full()
                         : fmt::format("the shared-memory directory {} cannot be used ({})", dir,
                                       std::strerror(err));
  };
  const std::string name =
      fmt::format("{}/.vortane-slabs.{}.{:08x}", dir, ::getpid(), std::random_device{}());
  const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOSPC)  // bytes are there (asked above): the inodes are not
      return fmt::format("the shared-memory directory {} cannot be used (no free inode: {})", dir,
                         std::strerror(err));
    return unusable(err);
  }
  int err = ::ftruncate(fd, off_t(bytes)) == 0 ? 0 : errno;
  // A file system that cannot reserve pages ahead (EOPNOTSUPP, EINVAL) is
  // judged by its free bytes, asked above.
  if (err == 0) {
    const int r = ::posix_fallocate(fd, 0, off_t(bytes));
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) err = r;
  }
  ::close(fd);
  ::unlink(name.c_str());
  return err == 0 ? std::string() : unusable(err);
}

bool SharedSlabs::open(int rows, int cols) {
  int world = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  // Ordered by world rank, so that node rank p is world rank p.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node_);
  int on_node = 0;
  MPI_Comm_size(node_, &on_node);
  // The same on every process: either all share one node or each sees fewer.
  refusal_ = "the processes do not share one node's memory";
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
  // Every process's segment, with room for its rounding to pages and the
  // library's header, in the one file of the window, which the first
  // process makes: it alone asks.
  const std::string room =
      rank_ == 0 ? no_room(backing_directory(), double(world) * double(bytes + align + 65536)) : "";
  if (collective::agree(room.empty() ? 0 : 1) != 0) {
    refusal_ = rank_ == 0 ? room : "there is no room for the shared slabs";
    MPI_Info_free(&info);
    MPI_Comm_free(&node_);
    return false;
  }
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
  refusal_.clear();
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

}  // namespace VORTANE_PRECISION
}  // namespace vortane
