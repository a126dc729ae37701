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

// Anonymous mappings are page-aligned and zero-filled; pages that a run never
// touches (the sub-grid blocks of a DNS run) cost no resident memory.
template <class T>
BasicBlock<T>::BasicBlock() {
  void* p = mmap(nullptr, sizeof(T) * std::size_t(bs), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<T*>(p);
}

template <class T>
BasicBlock<T>::~BasicBlock() {
  munmap(data_, sizeof(T) * std::size_t(bs));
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
