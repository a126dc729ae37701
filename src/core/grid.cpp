#include "core/grid.hpp"

namespace grid {

bool Grid::holds_zero_mode() const { return rank == def::root; }

Grid make(int n, int nproc, int rank) {
  Grid g;
  g.n = n;
  g.nproc = nproc;
  g.rank = rank;
  g.nrows = n / nproc;
  g.bs = n * g.nrows;
  g.n2i = 1.0f / float(n * n);  // exact for powers of two
  g.dx = def::lx / float(n);
  g.dy = def::ly / float(n);
  g.kk = wave_num(n);
  g.ll = wave_num(n);
  return g;
}

bool valid_size(long long n) { return n >= 8 && n <= 16384 && n % 8 == 0; }

std::vector<float> wave_num(int s) {
  std::vector<float> w(std::size_t(s > 0 ? s : 0));
  // 0-based entry j holds j below s/2 and j − s from there on.
  for (int j = 0; j < s; ++j) w[std::size_t(j)] = float(j < s / 2 ? j : j - s);
  return w;
}

}  // namespace grid
