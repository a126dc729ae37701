// The grid of a run: points per direction and the processes that share them,
// with everything that follows from the two.
#pragma once

#include <vector>

#include "core/block.hpp"

namespace grid {

// An n × n grid of the periodic square split into nproc slabs of nb = n/nproc
// rows, one per process: a block holds bs = n·n/nproc values, nrows = nb
// local rows of n. Local row i of process `rank` is global row rank·nb + i.
struct Grid {
  int n = 0;
  int nproc = 0;
  int rank = 0;
  int bs = 0;
  int nrows = 0;
  float n2i = 0;  // 1/n², the normalisation of the inverse transform
  float dx = 0;   // grid spacing lx/n
  float dy = 0;   // ly/n
  // kx of each position along a spectral row and ky of each global row, in
  // the order of a transformed row: 0, 1, …, n/2 − 1, −n/2, …, −1.
  std::vector<float> kk, ll;

  int global_row(int r) const { return rank * nrows + r; }
  // The zero mode kx = ky = 0 is the first position of the root's block.
  bool holds_zero_mode() const;
};

// The grid of n points for nproc processes, seen from process `rank`. n must
// pass valid_size, nproc divide n; neither is checked here.
Grid make(int n, int nproc, int rank);

// Whether n can be the size of a grid: a multiple of 8 (rows of whole cache
// lines, so that every row has the alignment FFTW's new-array execute needs)
// from 8 to 16384.
bool valid_size(long long n);

// Wavenumbers in FFT output order: 0, 1, …, s/2 − 1, −s/2, …, −1.
std::vector<float> wave_num(int s);

// A block of the grid's size.
inline block::Block make_block(const Grid& g) { return block::Block(g.nrows, g.n); }
inline block::RealBlock make_real_block(const Grid& g) { return block::RealBlock(g.nrows, g.n); }

}  // namespace grid
