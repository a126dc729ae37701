#include "def.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace def {

bool run_type_is(std::string_view name) {
  std::string_view a(run_type.data(), run_type.size());
  std::string_view b = name;
  const std::size_t len = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < len; ++i) {
    const char x = i < a.size() ? a[i] : ' ';
    const char y = i < b.size() ? b[i] : ' ';
    if (x != y) return false;
  }
  return true;
}

namespace {

// Successive blocks start a few cache lines apart from the alignment of the
// one before: with whole-page starts, element i of every block would fall
// into the same cache set, and a pass over many blocks would thrash the
// caches. Every start stays 64-byte aligned, and so does every row.
constexpr std::size_t stagger = 320;
constexpr std::size_t staggers = 16;  // offsets of the blocks mapped on their own
std::size_t blocks_mapped = 0;

// The process-wide blocks come from one arena, a single anonymous mapping
// that asks the kernel for 2 MiB pages: a pass over a block then crosses no
// 4 KiB page boundary, where the hardware prefetchers stop, and needs a few
// translation entries instead of 256. Blocks are laid end to end with the
// stagger between them and are never handed out twice, so each is zero when
// made; a block that does not fit gets a mapping of its own. Pages of the
// arena that a run never touches (the sub-grid blocks of a DNS run) stay
// unbacked.
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t arena_size = std::size_t(64) << 20;

struct Arena {
  char* base = nullptr;
  std::size_t used = 0;
  bool made = false;
};

// Function-local, so that blocks made by the static initialisers of any
// unit find it ready.
Arena& arena() {
  static Arena a;
  if (!a.made) {
    a.made = true;
    // Mapped one huge page larger, so that its start can be aligned.
    const std::size_t bytes = arena_size + huge_page;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      char* c = static_cast<char*>(p);
      char* start = reinterpret_cast<char*>(
          (reinterpret_cast<std::uintptr_t>(c) + huge_page - 1) & ~(huge_page - 1));
      if (start > c) munmap(c, std::size_t(start - c));
      if (const std::size_t tail = std::size_t(c + bytes - (start + arena_size)); tail > 0)
        munmap(start + arena_size, tail);
      madvise(start, arena_size, MADV_HUGEPAGE);  // advice only: 4 KiB pages if refused
      a.base = start;
    }
  }
  return a;
}

// Bytes of the arena taken by a block of `bytes`: its values and the stagger
// before the next one, in whole cache lines.
std::size_t arena_share(std::size_t bytes) { return (bytes + stagger + 63) / 64 * 64; }

std::size_t mapping_size(std::size_t bytes) { return bytes + stagger * (staggers - 1); }

constexpr std::size_t in_arena = ~std::size_t(0);  // offset_ of a block in the arena

}  // namespace

template <class T>
BasicBlock<T>::BasicBlock() {
  const std::size_t bytes = sizeof(T) * std::size_t(bs);
  Arena& a = arena();
  if (a.base != nullptr && a.used + arena_share(bytes) <= arena_size) {
    data_ = reinterpret_cast<T*>(a.base + a.used);
    a.used += arena_share(bytes);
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
  if (offset_ == in_arena) {
    constexpr std::uintptr_t page = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t start = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + sizeof(T) * std::size_t(bs)) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    return;
  }
  munmap(reinterpret_cast<char*>(data_) - offset_, mapping_size(sizeof(T) * std::size_t(bs)));
}

template <class T>
void copy(const BasicBlock<T>& src, BasicBlock<T>& dst) {
  std::memcpy(dst.data(), src.data(), sizeof(T) * std::size_t(bs));
}

template class BasicBlock<cplx>;
template class BasicBlock<float>;
template void copy(const BasicBlock<cplx>&, BasicBlock<cplx>&);
template void copy(const BasicBlock<float>&, BasicBlock<float>&);

}  // namespace def
