// The blow-up guard: every kind of non-finite value is found wherever it
// sits, on whichever process holds it, and no finite value is taken for one.
#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fields.hpp"
#include "physics/guard.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace {

// Plants NaNs, infinities and extreme finite values in blocks and compares the answers of
// guard::finite, guard::check and guard::non_finite with tables. The last two tests poison blocks
// on one rank but expect the same verdict on every rank, so all ranks must walk the cases in the
// same order. Each test undoes its poison before the next case and hands its local result to
// mpi_test::all_ranks at the end.
constexpr def::real inf = std::numeric_limits<def::real>::infinity();
const def::real qnan = std::numeric_limits<def::real>::quiet_NaN();

TEST(Finite, EveryNonFiniteKindAnywhereAndNoFiniteOne) {
  // A value put at one position of a zero block, real or imaginary part.
  struct Case {
    const char* what;
    def::real x;
    bool finite;
  };
  const Case cases[] = {
      {"quiet NaN", qnan, false},
      {"negative NaN", -qnan, false},
      {"signalling NaN", std::numeric_limits<def::real>::signaling_NaN(), false},
      {"NaN of all mantissa bits", std::bit_cast<float>(std::uint32_t(0x7fffffff)), false},
      {"+inf", inf, false},
      {"-inf", -inf, false},
      {"largest def::real", FLT_MAX, true},
      {"-largest def::real", -FLT_MAX, true},
      {"smallest subnormal", std::numeric_limits<def::real>::denorm_min(), true},
      {"-0", -0.0f, true},
  };
  block::Block z = fields::block();
  const int last = z.size() - 1;
  // Both ends, the second element and the middle, so that a scan that misses its first or last
  // values shows.
  const int positions[] = {0, 1, z.size() / 2, last};
  bool ok = true;
  for (const Case& c : cases)
    for (const int at : positions)
      for (const bool imag : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << " at " << at << (imag ? " imag" : " real"));
        z[at] = imag ? def::cplx(0.0f, c.x) : def::cplx(c.x, 0.0f);
        const bool got = guard::finite(z.span());
        EXPECT_EQ(got, c.finite);
        ok = ok && got == c.finite;
        // A NaN left here would make every later finite case fail.
        z[at] = 0.0f;
      }
  EXPECT_TRUE(guard::finite(z.span()));
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

TEST(Check, TheVerdictOfAnyProcessReachesEveryProcess) {
  const grid::Grid& g = fields::g();
  block::Block u = fields::block(), v = fields::block();
  for (int i = 0; i < u.size(); ++i) {
    u[i] = {1.0f, -2.0f};
    // Each value is finite, but in single precision FLT_MAX + FLT_MAX is already infinite, so a
    // guard that summed the block would wrongly report v.
    v[i] = {FLT_MAX, 0.5f};
  }
  struct Case {
    int rank;  // the process that holds the poisoned value; -1 for none
    bool in_u, in_v;
  };
  // With four processes the poisoned ranks are 0, 3 and 2; with one they are all 0. No rank equals
  // -1, so the first case stays clean.
  const Case cases[] = {{-1, false, false},
                        {0, true, false},
                        {g.nproc - 1, false, true},
                        {g.nproc / 2, true, true}};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rank " << c.rank << " u " << c.in_u << " v " << c.in_v);
    const int at = u.size() - 3;
    if (g.rank == c.rank) {
      if (c.in_u) u[at] = {0.0f, qnan};
      if (c.in_v) v[at] = {-inf, 0.0f};
    }
    const guard::Nonfinite verdict = guard::check(u, v);
    EXPECT_EQ(verdict.u, c.in_u);
    EXPECT_EQ(verdict.v, c.in_v);
    EXPECT_EQ(verdict.blown(), c.in_u || c.in_v);
    ok = ok && verdict.u == c.in_u && verdict.v == c.in_v;
    if (c.in_u && c.in_v) {
      EXPECT_EQ(verdict.fields(), "u and v");
    }
    // Restores the fill values on every rank, a harmless rewrite where nothing was poisoned.
    u[at] = {1.0f, -2.0f};
    v[at] = {FLT_MAX, 0.5f};
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// The guard over every block of a stored state: each non-finite block named,
// in order, whichever process holds its bad value.
TEST(NonFinite, NamesEveryBlockThatHoldsOneOnAnyProcess) {
  const grid::Grid& g = fields::g();
  block::Block u = fields::block(), v = fields::block(), th = fields::block(),
               axp = fields::block();
  // Must keep the order of parts, since an index in bad picks the block here and its expected name
  // there.
  block::Block* const blocks[] = {&u, &v, &th, &axp};
  const std::vector<guard::Part> parts = {{"u", &u}, {"v", &v}, {"theta0", &th}, {"axp", &axp}};
  struct Case {
    std::vector<int> bad;  // indices of the blocks poisoned
    int rank;              // on this process
    const char* named;
  };
  const Case cases[] = {{{}, 0, ""},
                        {{3}, g.nproc - 1, "axp"},
                        {{2}, 0, "theta0"},
                        {{0, 3}, g.nproc / 2, "u and axp"},
                        {{0, 1, 3}, g.nproc - 1, "u, v and axp"}};
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // The index k also serves as the position of the bad value: {0, 1, 3} puts NaNs at u[0], v[1]
    // and axp[3], and the expected text is "u, v and axp".
    for (const int k : c.bad)
      if (g.rank == c.rank) (*blocks[k])[k] = {qnan, 0.0f};
    const std::string got = guard::non_finite(parts);
    EXPECT_EQ(got, c.named);
    ok = ok && got == c.named;
    for (block::Block* b : blocks)
      for (int i = 0; i < b->size(); ++i) (*b)[i] = {};
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
