#include "core/grid.hpp"

#include <cmath>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace grid {

bool Grid::holds_zero_mode() const { return rank == def::root; }

def::real Grid::filter_width() const { return dx == dy ? dx : std::sqrt(dx * dy); }

Grid make(int nx, int ny, def::real lx, def::real ly, int nproc, int rank) {
  Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nproc = nproc;
  g.rank = rank;
  g.nrows = ny / nproc;
  g.xrows = nx / nproc;
  g.bs = nx * g.nrows;
  g.n2i = 1.0f / def::real(nx * ny);  // exact for powers of two
  g.lx = lx;
  g.ly = ly;
  g.dx = lx / def::real(nx);
  g.dy = ly / def::real(ny);
  g.kk = wave_num(nx, lx);
  g.ll = wave_num(ny, ly);
  return g;
}

double coordinate(int i, int n, def::real len) {
  const double sides = double(len) / double(def::lx);
  return 2.0 * M_PI * sides * double(i) / double(n);
}

bool valid_size(long long n) { return n >= 8 && n <= 16384 && n % 8 == 0; }

std::vector<def::real> wave_num(int s) {
  std::vector<def::real> w(std::size_t(s > 0 ? s : 0));
  // 0-based entry j holds j below s/2 and j − s from there on.
  for (int j = 0; j < s; ++j) w[std::size_t(j)] = def::real(j < s / 2 ? j : j - s);
  return w;
}

std::vector<def::real> wave_num(int s, def::real len) {
  std::vector<def::real> w = wave_num(s);
  // The unit 2π/len, with the model's own 2π (def::lx): exactly 1 on the
  // default square, whose wavenumbers are the whole indices.
  if (len == def::lx) return w;
  const double unit = double(def::lx) / double(len);
  for (def::real& k : w) k = def::real(double(k) * unit);
  return w;
}

}  // namespace grid

}  // namespace VORTANE_PRECISION
}  // namespace vortane
