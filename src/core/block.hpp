// The block: one process's share of a field, as local rows of n contiguous
// values, in memory that is aligned, zero when made and never copied
// implicitly.
#pragma once

#include <cstddef>
#include <span>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace block {

// rows × cols values, row r at r·cols. Storage is 64-byte aligned and so is
// every row start when cols·sizeof(T) is a multiple of 64 (rows of a grid of
// n ≥ 8 points; FFTW's new-array execute wants every row aligned like the
// rows its plans were made on). Blocks come from an arena of 2 MiB pages
// while it has room (see reserve_arena), else from a mapping of their own.
// A whole-block copy is the named call copy().
template <class T>
class BasicBlock {
 public:
  BasicBlock(int rows, int cols);
  ~BasicBlock();
  BasicBlock(const BasicBlock&) = delete;
  BasicBlock& operator=(const BasicBlock&) = delete;

  int size() const { return size_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }
  std::span<T> span() { return {data_, std::size_t(size_)}; }
  std::span<const T> span() const { return {data_, std::size_t(size_)}; }
  // Local row r (0-based).
  std::span<T> row(int r) { return {data_ + std::size_t(r) * cols_, std::size_t(cols_)}; }
  std::span<const T> row(int r) const {
    return {data_ + std::size_t(r) * cols_, std::size_t(cols_)};
  }

 private:
  T* data_;
  int rows_, cols_, size_;
  std::size_t offset_;  // of data_ into its own mapping; all ones in the arena
};

using Block = BasicBlock<def::cplx>;
using RealBlock = BasicBlock<def::real>;

extern template class BasicBlock<def::cplx>;
extern template class BasicBlock<def::real>;
#ifdef VORTANE_DOUBLE
extern template class BasicBlock<float>;
#endif

// Whole-block copy dst = src; the blocks have the same size.
template <class T>
void copy(const BasicBlock<T>& src, BasicBlock<T>& dst);

// Makes room in the arena for `bytes` of blocks still to come: when the
// arena in use has less free space, a new one of that size is mapped (the
// older one keeps the blocks it holds). Without a call, the first block maps
// an arena of 64 MiB. A run reserves what its process-wide blocks need, so
// that they all lie in 2 MiB pages whatever the grid.
void reserve_arena(std::size_t bytes);

// Bytes of the arena that a block of rows × cols values of T takes.
std::size_t arena_bytes(std::size_t values, std::size_t value_size);

}  // namespace block

}  // namespace VORTANE_PRECISION
}  // namespace vortane
