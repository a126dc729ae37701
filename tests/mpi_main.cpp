// GoogleTest entry for tests under MPI: starts MPI and the FFT plans as the
// driver does, lets rank 0 print the usual report and the other ranks print
// their failures only, each line tagged with its rank.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>

#include "def.hpp"
#include "fft.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &def::rank);
  MPI_Comm_size(MPI_COMM_WORLD, &def::nproc);
  testing::InitGoogleTest(&argc, argv);
  if (def::rank != 0) {
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new RankFailurePrinter(def::rank));
  }
  fft::init_fftw_plans();
  const int local = RUN_ALL_TESTS();
  fft::dest_fftw_plans();
  int global = 0;
  MPI_Allreduce(&local, &global, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return global;
}
