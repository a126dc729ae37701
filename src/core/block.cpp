#include "core/block.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace block {
namespace {

// Successive blocks start a few cache lines apart from the alignment of the
// one before: with whole-page starts, element i of every block would fall
// into the same cache set, and a pass over many blocks would thrash the
// caches. Every start stays 64-byte aligned, and so does every row.
constexpr std::size_t stagger = 320;
constexpr std::size_t staggers = 16;  // offsets of the blocks mapped on their own
std::size_t blocks_mapped = 0;

// Blocks come from an arena, a single anonymous mapping that asks the kernel
// for 2 MiB pages: a pass over a block then crosses no 4 KiB page boundary,
// where the hardware prefetchers stop, and needs a few translation entries
// instead of hundreds. Blocks are laid end to end with the stagger between
// them and are never handed out twice, so each is zero when made; a block
// that does not fit gets a mapping of its own. Pages of the arena that a run
// never touches (the sub-grid blocks of a DNS run) stay unbacked.
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t default_arena = std::size_t(64) << 20;

struct Arena {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};

Arena current;

// Maps a new arena of at least `bytes`, in whole huge pages, aligned to one.
void map_arena(std::size_t bytes) {
  const std::size_t size = (bytes + huge_page - 1) / huge_page * huge_page;
  const std::size_t mapped = size + huge_page;  // room to align the start
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;  // blocks then map on their own
  char* c = static_cast<char*>(p);
  char* start = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(c) + huge_page - 1) & ~(huge_page - 1));
  if (start > c) munmap(c, std::size_t(start - c));
  if (const std::size_t tail = std::size_t(c + mapped - (start + size)); tail > 0)
    munmap(start + size, tail);
  madvise(start, size, MADV_HUGEPAGE);  // advice only: 4 KiB pages if refused
  current = {start, size, 0};
}

std::size_t mapping_size(std::size_t bytes) { return bytes + stagger * (staggers - 1); }

constexpr std::size_t in_arena = ~std::size_t(0);  // offset_ of a block in the arena

}  // namespace

std::size_t arena_bytes(std::size_t values, std::size_t value_size) {
  return (values * value_size + stagger + 63) / 64 * 64;
}

void reserve_arena(std::size_t bytes) {
  if (current.base != nullptr && current.size - current.used >= bytes) return;
  map_arena(bytes > default_arena ? bytes : default_arena);
}

template <class T>
BasicBlock<T>::BasicBlock(int rows, int cols)
    : rows_(rows), cols_(cols), size_(rows * cols) {
  const std::size_t bytes = sizeof(T) * std::size_t(size_);
  if (current.base == nullptr) map_arena(default_arena);
  const std::size_t share = arena_bytes(std::size_t(size_), sizeof(T));
  if (current.base != nullptr && current.used + share <= current.size) {
    data_ = reinterpret_cast<T*>(current.base + current.used);
    current.used += share;
    offset_ = in_arena;
    return;
  }
  // Anonymous mappings are page-aligned and zero-filled.
  void* p = mmap(nullptr, mapping_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  offset_ = stagger * (blocks_mapped++ % staggers);
  data_ = reinterpret_cast<T*>(static_cast<char*>(p) + offset_);
}

// A block of the arena keeps its place until the process ends, but gives its
// whole pages back: they read as zeros again and cost no resident memory.
// Pages that it shares with a neighbour, at either end, are left alone.
template <class T>
BasicBlock<T>::~BasicBlock() {
  const std::size_t bytes = sizeof(T) * std::size_t(size_);
  if (offset_ == in_arena) {
    constexpr std::uintptr_t page = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t start = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + bytes) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    return;
  }
  munmap(reinterpret_cast<char*>(data_) - offset_, mapping_size(bytes));
}

template <class T>
void copy(const BasicBlock<T>& src, BasicBlock<T>& dst) {
  std::memcpy(dst.data(), src.data(), sizeof(T) * std::size_t(src.size()));
}

template class BasicBlock<def::cplx>;
template class BasicBlock<def::real>;
template void copy(const BasicBlock<def::cplx>&, BasicBlock<def::cplx>&);
template void copy(const BasicBlock<def::real>&, BasicBlock<def::real>&);
#ifdef VORTANE_DOUBLE
template class BasicBlock<float>;  // the float snapshot of a double run
#endif

}  // namespace block

}  // namespace VORTANE_PRECISION
}  // namespace vortane
