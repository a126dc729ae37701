// The grid of a run: points per direction and the processes that share them,
// with everything that follows from the two.
#pragma once

#include <vector>

#include "core/block.hpp"
#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace grid {

// An nx × ny grid of the periodic rectangle lx × ly split into nproc slabs,
// one per process. A field has three layouts, every block bs = nx·ny/nproc
// values:
//  - the natural physical layout: nrows = ny/nproc local rows of y, each of
//    nx values along x; local row i of process `rank` is global row rank·nrows + i;
//  - the transposed physical layout (what ifft2 gives and fft2 takes):
//    xrows = nx/nproc local rows of x, each of ny values along y;
//  - the spectral layout: nrows local rows of ky, each of nx values along kx.
// On the square grid nx = ny = n, the three are alike in shape.
struct Grid {
  int nx = 0, ny = 0;
  int nproc = 0;
  int rank = 0;
  int bs = 0;
  int nrows = 0;  // ny/nproc: rows of y (physical) or of ky (spectral)
  int xrows = 0;  // nx/nproc: rows of x in the transposed physical layout
  def::real n2i = 0;  // 1/(nx·ny), the normalisation of the inverse transform
  def::real lx = def::lx, ly = def::ly;  // sides of the periodic rectangle
  def::real dx = 0;   // grid spacing lx/nx
  def::real dy = 0;   // ly/ny
  // kx of each position along a spectral row (nx of them) and ky of each
  // global row (ny), in the order of a transformed row: 2π/L times 0, 1, …,
  // m/2 − 1, −m/2, …, −1.
  std::vector<def::real> kk, ll;

  bool square() const { return nx == ny; }
  // The 2π square of n × n points, the domain of every run but those given
  // other sides or points.
  bool default_domain() const { return nx == ny && lx == def::lx && ly == def::ly; }
  // The width of the sub-grid filter, sqrt(dx·dy): the side of a square of
  // a cell's area (dx itself when the cells are square).
  def::real filter_width() const;
  // The spacing the CFL number is measured against: the finer of dx, dy.
  def::real cfl_spacing() const { return dx < dy ? dx : dy; }
  int global_row(int r) const { return rank * nrows + r; }
  // The zero mode kx = ky = 0 is the first position of the root's block.
  bool holds_zero_mode() const;
};

// The grid of nx × ny points on the rectangle lx × ly for nproc processes,
// seen from process `rank`. nx and ny must pass valid_size, nproc divide
// both; neither is checked here.
Grid make(int nx, int ny, def::real lx, def::real ly, int nproc, int rank);
// The n × n grid of the 2π square.
inline Grid make(int n, int nproc, int rank) { return make(n, n, def::lx, def::ly, nproc, rank); }

// Whether n can be the size of a grid: a multiple of 8 (rows of whole cache
// lines, so that every row has the alignment FFTW's new-array execute needs)
// from 8 to 16384.
bool valid_size(long long n);

// Wavenumber indices in FFT output order: 0, 1, …, s/2 − 1, −s/2, …, −1.
std::vector<def::real> wave_num(int s);
// The wavenumbers of a period of length len sampled at s points: the
// indices of wave_num times 2π/len (the indices themselves for len = 2π).
std::vector<def::real> wave_num(int s, def::real len);

// Position i of n points along a side of length len: 2π·(len/2π)·i/n in
// double precision, len/2π the side in units of the model's 2π (def::lx),
// exactly 1 on the default square.
double coordinate(int i, int n, def::real len);

// A block of the grid's size (in the spectral or the natural physical layout).
inline block::Block make_block(const Grid& g) { return block::Block(g.nrows, g.nx); }
inline block::RealBlock make_real_block(const Grid& g) { return block::RealBlock(g.nrows, g.nx); }

}  // namespace grid

}  // namespace VORTANE_PRECISION
}  // namespace vortane
