// The physics self-test: small runs of the real step, each compared with an
// exact answer (vortane --self-test).
#pragma once

#include <string>
#include <vector>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace selftest {

// One case: its largest error (relative, unless said otherwise), the
// tolerance it must not exceed and the reason for that tolerance.
struct Result {
  std::string name;
  double error = 0, tolerance = 0;
  std::string basis;
};

// The grid of the self-test for a process count: 32 points when it divides
// 32, else 8·nproc.
int grid_size(int nproc);

// Runs every case on the world communicator of nproc processes, this one
// being `rank`; the results are the same on every process. Collective.
std::vector<Result> run_all(int nproc, int rank);

}  // namespace selftest

}  // namespace VORTANE_PRECISION
}  // namespace vortane
