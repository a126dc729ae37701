#include "def.hpp"

#include <sys/mman.h>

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

// Blocks are whole pages apart, so element i of every block would fall into
// the same cache set and a pass over many blocks would thrash the caches.
// Successive blocks therefore start a few cache lines further into their
// mapping; every start stays 64-byte aligned, and so does every row.
constexpr std::size_t stagger = 320;
constexpr std::size_t staggers = 16;
std::size_t blocks_made = 0;

std::size_t mapping_size(std::size_t bytes) { return bytes + stagger * (staggers - 1); }

}  // namespace

// Anonymous mappings are page-aligned and zero-filled; pages that a run never
// touches (the sub-grid blocks of a DNS run) cost no resident memory.
template <class T>
BasicBlock<T>::BasicBlock() {
  const std::size_t bytes = mapping_size(sizeof(T) * std::size_t(bs));
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  offset_ = stagger * (blocks_made++ % staggers);
  data_ = reinterpret_cast<T*>(static_cast<char*>(p) + offset_);
}

template <class T>
BasicBlock<T>::~BasicBlock() {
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
