// Constants of a run, bit for bit, and the block type.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "def.hpp"

namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

#if VORTANE_N == 512 && VORTANE_NPROC == 2
TEST(Constants, BitPatterns) {
  struct Case {
    const char* name;
    float value;
    std::uint32_t expect;
  };
  const Case cases[] = {
      {"pi", def::pi, 0x40490FDB},     {"n2i", def::n2i, 0x36800000},
      {"lx", def::lx, 0x40C90FDB},     {"ly", def::ly, 0x40C90FDB},
      {"dx", def::dx, 0x3C490FDB},     {"dy", def::dy, 0x3C490FDB},
      {"t", def::t, 0x3F800000},       {"dt", def::dt, 0x3B23D70A},
      {"dts", def::dts, 0x3AA3D70A},   {"dtl", def::dtl, 0x3B75C28F},
      {"theta", def::theta, 0x3F000000}, {"re", def::re, 0x453758B4},
      {"c", def::c, 0x3F000000},       {"hyper", def::hyper, 0x3F800000},
      {"cs", def::cs, 0x3ECCCCCD},     {"cs2", def::cs2, 0x37CA2128},
      {"kc", def::kc, 0x432A0000},     {"theta*dt/re", def::visc, 0x34E4C388},
      {"ii.imag", def::ii.imag(), 0x3F800000}, {"ii.real", def::ii.real(), 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char got[16];
    std::snprintf(got, sizeof got, "0x%08X", bits(c.value));
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", c.expect);
    EXPECT_STREQ(got, want);
  }
  EXPECT_EQ(def::bs, 131072);
  EXPECT_EQ(def::nrows, 256);
}

TEST(Constants, DerivedExactly) {
  // Squaring cs and dx separately is one ulp off the stored cs2.
  const float cs = def::cs, dx = def::dx;
  EXPECT_EQ(bits((cs * cs) * (dx * dx)), 0x37CA2129u);
  EXPECT_EQ(def::re, 2933.5439453125f);
  EXPECT_EQ(def::n2i * 262144.0f, 1.0f);
  EXPECT_EQ(bits(0.5f * def::dt), bits(def::dts));
  EXPECT_EQ(bits(1.5f * def::dt), bits(def::dtl));
}
#endif

TEST(RunType, ComparedWithTrailingBlanksIgnored) {
  const auto saved = def::run_type;
  struct Case {
    std::array<char, 4> stored;
    const char* name;
    bool equal;
  };
  const Case cases[] = {
      {{'D', 'N', 'S', ' '}, "DNS", true},  {{'D', 'N', 'S', ' '}, "DNS ", true},
      {{'L', 'E', 'S', ' '}, "LES", true},  {{'L', 'E', 'S', ' '}, "DNS", false},
      {{'d', 'n', 's', ' '}, "DNS", false}, {{'D', 'N', 'S', 'X'}, "DNS", false},
  };
  for (const Case& c : cases) {
    def::run_type = c.stored;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(def::run_type_is(c.name), c.equal);
  }
  def::run_type = saved;
}

TEST(Block, ZeroAlignedAndRowsEquallyAligned) {
  def::Block b;
  def::RealBlock r;
  def::Block b2;
  // Every row of every block on a 64-byte boundary: the alignment FFTW saw
  // when the plans were made, whichever block a row belongs to.
  for (int i = 0; i < def::nrows; ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.row(i).data()) % 64, 0u) << "row " << i;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b2.row(i).data()) % 64, 0u) << "row " << i;
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.data()) % 64, 0u);
  // Successive blocks start at different offsets into their pages, so the
  // same element of different blocks does not share a cache set.
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(b.data()) % 4096,
            reinterpret_cast<std::uintptr_t>(b2.data()) % 4096);
  bool zero = true;
  for (int i = 0; i < def::bs; ++i) zero = zero && b[i] == def::cplx{} && r[i] == 0.0f;
  EXPECT_TRUE(zero);
}

// More blocks than the arena of 2 MiB pages holds, so that the later ones get
// mappings of their own: every block zero when made, its rows 64-byte
// aligned, its values apart from every other block's, its start offset into
// a page different from the block made before it; a block made where one was
// destroyed is zero again.
TEST(Block, ArenaAndOwnMappingsAlike) {
  constexpr int count = 80;  // 80 MiB, beyond the arena's 64 MiB
  std::vector<std::unique_ptr<def::Block>> blocks;
  bool ok = true;
  for (int k = 0; k < count; ++k) {
    blocks.push_back(std::make_unique<def::Block>());
    def::Block& b = *blocks.back();
    bool zero = true, aligned = true;
    for (int i = 0; i < def::bs; ++i) zero = zero && b[i] == def::cplx{};
    for (int i = 0; i < def::nrows; ++i)
      aligned = aligned && reinterpret_cast<std::uintptr_t>(b.row(i).data()) % 64 == 0;
    bool staggered = true;
    if (k > 0)
      staggered = reinterpret_cast<std::uintptr_t>(b.data()) % 4096 !=
                  reinterpret_cast<std::uintptr_t>(blocks[k - 1]->data()) % 4096;
    EXPECT_TRUE(zero && aligned && staggered) << "block " << k;
    ok = ok && zero && aligned && staggered;
    for (int i = 0; i < def::bs; ++i) b[i] = def::cplx(float(k), float(i));
  }
  for (int k = 0; k < count; ++k) {
    bool kept = true;
    for (int i = 0; i < def::bs; ++i) kept = kept && (*blocks[k])[i] == def::cplx(float(k), float(i));
    EXPECT_TRUE(kept) << "block " << k << " was written through another block";
  }
  // A block released in the middle of the arena gives back its pages, and
  // none of its neighbours' values.
  blocks[10].reset();
  bool neighbours = true;
  for (int k : {9, 11})
    for (int i = 0; i < def::bs; ++i)
      neighbours = neighbours && (*blocks[k])[i] == def::cplx(float(k), float(i));
  EXPECT_TRUE(neighbours);
  blocks.pop_back();
  blocks.push_back(std::make_unique<def::Block>());
  bool zero = true;
  for (int i = 0; i < def::bs; ++i) zero = zero && (*blocks.back())[i] == def::cplx{};
  EXPECT_TRUE(zero && ok && neighbours);
}

TEST(ComplexRules, NonFiniteValuesFollowTheWrittenFormula) {
  const float inf = std::numeric_limits<float>::infinity();
  // (inf, inf)·(0, 1) by the formula: re = inf·0 − inf·1 = nan.
  const def::cplx p = def::cmul({inf, inf}, {0.0f, 1.0f});
  EXPECT_TRUE(std::isnan(p.real()));
  EXPECT_TRUE(std::isnan(p.imag()));
  // A real scale leaves the untouched part alone; the product with (x, 0) does not.
  EXPECT_EQ(def::rscale(2.0f, {inf, 0.0f}).imag(), 0.0f);
  EXPECT_TRUE(std::isnan(def::rmul(2.0f, {inf, 0.0f}).imag()));
}

}  // namespace
