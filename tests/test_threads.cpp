// Threads within a process give the bits of one thread: the chunks of a
// pass, and whole runs of every run type stepped on several thread counts
// against the same run on one thread.
#include <gtest/gtest.h>

#include <vector>

#include "core/cvec.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "driver/run.hpp"
#include "core/threads.hpp"

using namespace vortane;

namespace {

using block::Block;
using settings::RunType;

// Restores one thread when a test ends, whatever it set.
struct OneThreadAfter {
  ~OneThreadAfter() { threads::set(1); }
};

bool same_blocks(const Block& a, const Block& b) {
  for (int m = 0; m < a.size(); ++m)
    if (!fields::same_bits(a[m], b[m])) return false;
  return true;
}

// The chunks of every thread tile [0, size) in order, without gaps or
// overlaps, every boundary but the end a multiple of the grain.
TEST(Threads, ChunksTileTheRangeInWholeGrains) {
  struct Case {
    int size, grain, nt;
  };
  const Case cases[] = {{1024, 4, 1}, {1024, 4, 3}, {1024, 4, 7},  {4096, 512, 3},
                        {4096, 512, 8}, {4096, 512, 16}, {64, 4, 15}, {8, 8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", grain " << c.grain << ", "
                                    << c.nt << " threads");
    int expect = 0;
    for (int t = 0; t < c.nt; ++t) {
      int begin = -1, end = -1;
      cvec::chunk(c.size, c.grain, t, c.nt, begin, end);
      EXPECT_EQ(begin, expect);
      EXPECT_LE(begin, end);
      EXPECT_EQ(begin % c.grain, 0);
      if (t + 1 < c.nt) {
        EXPECT_EQ(end % c.grain, 0);
      }
      expect = end;
    }
    EXPECT_EQ(expect, c.size);
  }
}

// A pass over a block on several threads visits every value exactly once.
struct Count {
  int* hits;
  CVEC_INLINE void run(int begin, int end) const {
    for (int i = begin; i < end; ++i) ++hits[i];
  }
};

TEST(Threads, PassVisitsEveryValueOnce) {
  OneThreadAfter restore;
  const int size = fields::g().bs;
  bool ok = true;
  for (int nt : {1, 2, 3, 7}) {
    threads::set(nt);
    for (int grain : {cvec::width, fields::g().nx}) {
      std::vector<int> hits(std::size_t(size), 0);
      cvec::run_pass(Count{hits.data()}, size, grain);
      for (int h : hits) ok = ok && h == 1;
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// A run from the default initial field, a few steps and its vorticity, on
// T threads: the state, the vorticity and the initial field bit for bit
// those of one thread. The thread counts include odd ones, which split the
// blocks unevenly, and more threads than the transforms can use at small
// grids.
TEST(Threads, RunsGiveTheBitsOfOneThread) {
  OneThreadAfter restore;
  const grid::Grid& g = fields::g();
  constexpr int steps = 3;
  for (RunType type : {RunType::dns, RunType::les, RunType::none}) {
    settings::Settings s;
    s.n = g.nx;
    s.nproc = g.nproc;
    s.run_type = type;
    threads::set(1);
    run::Run one(s, grid::make(g.nx, g.nproc, g.rank));
    one.transforms.init_fftw_plans();
    one.initial_field();
    for (int k = 0; k < steps; ++k) one.step();
    one.compute_vorticity();
    for (int nt : {2, 3, 4, 7}) {
      SCOPED_TRACE(testing::Message() << settings::run_type_text(type) << ", " << nt
                                      << " threads");
      threads::set(nt);
      run::Run r(s, grid::make(g.nx, g.nproc, g.rank));
      r.transforms.init_fftw_plans();
      r.initial_field();
      for (int k = 0; k < steps; ++k) r.step();
      r.compute_vorticity();
      bool same = same_blocks(one.velocity().u, r.velocity().u) && same_blocks(one.velocity().v, r.velocity().v) &&
                  same_blocks(one.omega, r.omega) &&
                  one.st.history().size() == r.st.history().size();
      for (std::size_t h = 0; same && h < r.st.history().size(); ++h)
        same = same_blocks(one.st.history()[h].block, r.st.history()[h].block);
      EXPECT_TRUE(mpi_test::all_ranks(same));
      r.transforms.dest_fftw_plans();
    }
    one.transforms.dest_fftw_plans();
  }
}

}  // namespace
