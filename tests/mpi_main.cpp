// GoogleTest entry for tests under MPI: starts MPI, makes the test grid (the
// launcher's process count, VORTANE_TEST_N points per direction, 512 unless
// set) and its FFT plans as the driver does, lets rank 0 print the usual
// report and the other ranks their failures only, each line tagged with its
// rank. After every test the verdicts are reduced over the ranks, so that a
// test that failed on another rank is reported as failed on the root too.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fields.hpp"

using namespace vortane;

namespace {

class RankFailurePrinter : public testing::EmptyTestEventListener {
 public:
  explicit RankFailurePrinter(int rank) : rank_(rank) {}
  void OnTestPartResult(const testing::TestPartResult& r) override {
    if (!r.failed()) return;
    std::printf("[rank %d] %s:%d: Failure\n%s\n", rank_, r.file_name() ? r.file_name() : "?",
                r.line_number(), r.summary());
    std::fflush(stdout);
  }

 private:
  int rank_;
};

// Every rank runs the same tests in the same order, so one reduction per
// test is a collective call that every rank makes.
class VerdictReducer : public testing::EmptyTestEventListener {
 public:
  explicit VerdictReducer(int rank) : rank_(rank) {}
  void OnTestEnd(const testing::TestInfo& info) override {
    const int here = info.result()->Failed() ? 1 : 0;
    int failed = 0, ranks = 0;
    MPI_Allreduce(&here, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(&here, &ranks, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (failed && rank_ == 0) {
      std::string name = std::string(info.test_suite_name()) + "." + info.name();
      if (!here) std::printf("[  FAILED  ] %s on %d other rank(s)\n", name.c_str(), ranks);
      failures_.push_back(name);
      std::fflush(stdout);
    }
  }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  int rank_;
  std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nproc = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  testing::InitGoogleTest(&argc, argv);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  if (rank != 0) {
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new RankFailurePrinter(rank));
  }
  auto* reducer = new VerdictReducer(rank);
  listeners.Append(reducer);

  const char* env = std::getenv("VORTANE_TEST_N");
  const int n = env != nullptr ? std::atoi(env) : 512;
  if (!grid::valid_size(n) || n % nproc != 0) {
    if (rank == 0) std::printf("VORTANE_TEST_N=%d does not fit %d processes\n", n, nproc);
    MPI_Finalize();
    return 1;
  }
  fields::setup(n, nproc, rank);
  fields::transforms().init_fftw_plans();
  if (rank == 0) std::printf("Test grid: %d x %d on %d processes\n", n, n, nproc);
  const int local = RUN_ALL_TESTS();
  fields::transforms().dest_fftw_plans();
  int global = 0;
  MPI_Allreduce(&local, &global, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (rank == 0 && !reducer->failures().empty()) {
    std::printf("Tests failed on some rank: %zu\n", reducer->failures().size());
    for (const std::string& f : reducer->failures()) std::printf("  %s\n", f.c_str());
  }
  MPI_Finalize();
  return global;
}
