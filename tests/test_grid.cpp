// The grid of a run and what follows from it, the constants bit for bit, the
// block type and the arena it comes from, the run-type text and the complex
// rules.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "core/def.hpp"
#include "fields.hpp"
#include "physics/filt.hpp"
#include "core/grid.hpp"
#include "mpi_test.hpp"
#include "core/settings.hpp"
#include "physics/sgs.hpp"
#include "physics/update.hpp"

using namespace vortane;

namespace {

using block::Block;
using block::RealBlock;
using def::cplx;

using fields::bits;
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// ---- constants --------------------------------------------------------------

// Each value as stored, compared as hexadecimal text so that a failure shows
// both patterns. The grid-dependent ones are those of the default grid,
// made here whatever the test grid is.
// The single build's constants are the default job's bit patterns; the
// double build's are the decimal values they stand for, each rounded once
// to double (pi, 2 pi, 0.0025, 2933.544, 0.4, ...), or the same operations
// on them.
TEST(Constants, BitPatterns) {
  const grid::Grid d = grid::make(def::n, def::nproc, 0);
  const update::Scheme sch = update::scheme(def::dt);
  const double pi = 3.14159265358979323846, dx = 2 * pi / 512;
  struct Case {
    const char* name;
    def::real value;
    std::uint32_t expect;  // single
    double exact;          // double
  };
  const Case cases[] = {
      {"pi", def::pi, 0x40490FDB, pi},
      {"lx", def::lx, 0x40C90FDB, 2 * pi},
      {"ly", def::ly, 0x40C90FDB, 2 * pi},
      {"t", def::t, 0x3F800000, 1},
      {"dt", def::dt, 0x3B23D70A, 0.0025},
      {"theta", def::theta, 0x3F000000, 0.5},
      {"re", def::re, 0x453758B4, 2933.544},
      {"c", def::c, 0x3F000000, 0.5},
      {"hyper", def::hyper, 0x3F800000, 1},
      {"cs", def::cs, 0x3ECCCCCD, 0.4},
      {"ii.imag", def::ii.imag(), 0x3F800000, 1},
      {"ii.real", def::ii.real(), 0x00000000, 0},
      {"scheme dt", sch.dt, 0x3B23D70A, 0.0025},
      {"scheme dts", sch.dts, 0x3AA3D70A, 0.5 * 0.0025},
      {"scheme dtl", sch.dtl, 0x3B75C28F, 1.5 * 0.0025},
      {"theta*dt/re", settings::Settings{}.cn_coefficient(), 0x34E4C388, 0.5 * 0.0025 / 2933.544},
      {"n2i of n = 512", d.n2i, 0x36800000, 0x1p-18},
      {"dx of n = 512", d.dx, 0x3C490FDB, dx},
      {"dy of n = 512", d.dy, 0x3C490FDB, dx},
      {"cs2 of n = 512", sgs::cs2(d.dx), 0x37CA2128, (0.4 * dx) * (0.4 * dx)},
      {"kc of n = 512", filt::kc(d.nx), 0x432A0000, 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (def::double_precision) {
      EXPECT_EQ(fields::bits(c.value), fields::bits(def::real(c.exact)))
          << c.value << " against " << c.exact;
      continue;
    }
    char got[24];
    std::snprintf(got, sizeof got, "0x%08llX", (unsigned long long)bits(c.value));
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", c.expect);
    EXPECT_STREQ(got, want);
  }
  EXPECT_EQ(d.bs, 131072);
  EXPECT_EQ(d.nrows, 256);
}

TEST(Constants, DerivedExactly) {
  const grid::Grid d = grid::make(def::n, def::nproc, 0);
  // Squaring cs and dx separately is one ulp off the stored cs2.
  const def::real cs = def::cs, dx = d.dx;
  if (!def::double_precision) {  // the default job's single-precision patterns
    EXPECT_EQ(bits((cs * cs) * (dx * dx)), 0x37CA2129u);
    EXPECT_EQ(def::re, 2933.5439453125f);
  }
  EXPECT_EQ(d.n2i * 262144.0f, 1.0f);
  const update::Scheme s = update::scheme(def::dt);
  EXPECT_EQ(bits(0.5f * def::dt), bits(s.dts));
  EXPECT_EQ(bits(1.5f * def::dt), bits(s.dtl));
  EXPECT_EQ(bits(def::theta * def::dt / def::re), bits(settings::Settings{}.cn_coefficient()));
}

// ---- the grid ---------------------------------------------------------------

// The slab of each process: its block size, rows, first and last global row
// and whether it holds the zero mode; 1/n² and the spacing; wavenumbers in
// transform order along and across the rows.
TEST(Grid, MadeForSizeAndProcessCount) {
  struct Case {
    int n, nproc, rank;
    int bs, nrows, first_row, last_row;
    bool zero_mode;
  };
  const Case cases[] = {
      {512, 2, 0, 131072, 256, 0, 255, true},    {512, 2, 1, 131072, 256, 256, 511, false},
      {64, 4, 0, 1024, 16, 0, 15, true},         {64, 4, 3, 1024, 16, 48, 63, false},
      {96, 3, 2, 3072, 32, 64, 95, false},       {8, 8, 5, 8, 1, 5, 5, false},
      {8, 1, 0, 64, 8, 0, 7, true},              {16384, 1, 0, 268435456, 16384, 0, 16383, true},
      {16384, 16, 15, 16777216, 1024, 15360, 16383, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", " << c.nproc << " processes, rank "
                                    << c.rank);
    const grid::Grid g = grid::make(c.n, c.nproc, c.rank);
    EXPECT_EQ(g.nx, c.n);
    EXPECT_EQ(g.nproc, c.nproc);
    EXPECT_EQ(g.rank, c.rank);
    EXPECT_EQ(g.bs, c.bs);
    EXPECT_EQ(g.nrows, c.nrows);
    EXPECT_EQ(g.global_row(0), c.first_row);
    EXPECT_EQ(g.global_row(g.nrows - 1), c.last_row);
    EXPECT_EQ(g.holds_zero_mode(), c.zero_mode);
    EXPECT_EQ(bits(g.n2i), bits(1.0f / def::real(c.n * c.n)));
    EXPECT_EQ(bits(g.dx), bits(def::lx / def::real(c.n)));
    EXPECT_EQ(bits(g.dy), bits(def::ly / def::real(c.n)));
    EXPECT_EQ(g.kk, grid::wave_num(c.n));
    EXPECT_EQ(g.ll, grid::wave_num(c.n));
  }
}

// A rectangle: rows of y (and of ky) over the processes, rows of x in the
// transposed layout, the wavenumbers 2π/L times the indices, the spacings
// L/n, the filter width sqrt(dx·dy) and the finer spacing for the CFL number.
TEST(Grid, MadeForARectangle) {
  struct Case {
    int nx, ny;
    def::real lx, ly;
    int nproc, rank;
    int bs, nrows, xrows, first_row;
    def::real unit_x, unit_y;  // 2π/L, exact here
  };
  const Case cases[] = {
      {128, 64, 4 * def::pi, def::ly, 2, 1, 4096, 32, 64, 32, 0.5f, 1.0f},
      {64, 256, def::lx, def::pi, 4, 2, 4096, 64, 16, 128, 1.0f, 2.0f},
      {32, 32, 8 * def::pi, 8 * def::pi, 1, 0, 1024, 32, 32, 0, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << ", rank " << c.rank);
    const grid::Grid g = grid::make(c.nx, c.ny, c.lx, c.ly, c.nproc, c.rank);
    EXPECT_EQ(g.bs, c.bs);
    EXPECT_EQ(g.nrows, c.nrows);
    EXPECT_EQ(g.xrows, c.xrows);
    EXPECT_EQ(g.global_row(0), c.first_row);
    EXPECT_EQ(bits(g.n2i), bits(1.0f / def::real(c.nx * c.ny)));
    EXPECT_EQ(bits(g.dx), bits(c.lx / def::real(c.nx)));
    EXPECT_EQ(bits(g.dy), bits(c.ly / def::real(c.ny)));
    EXPECT_EQ(bits(g.filter_width()),
              bits(c.nx * c.ly == c.ny * c.lx ? g.dx : std::sqrt(g.dx * g.dy)));
    EXPECT_EQ(bits(g.cfl_spacing()), bits(std::min(g.dx, g.dy)));
    ASSERT_EQ(g.kk.size(), std::size_t(c.nx));
    ASSERT_EQ(g.ll.size(), std::size_t(c.ny));
    const std::vector<def::real> ix = grid::wave_num(c.nx), iy = grid::wave_num(c.ny);
    for (int j = 0; j < c.nx; ++j) EXPECT_EQ(g.kk[std::size_t(j)], c.unit_x * ix[std::size_t(j)]);
    for (int j = 0; j < c.ny; ++j) EXPECT_EQ(g.ll[std::size_t(j)], c.unit_y * iy[std::size_t(j)]);
    EXPECT_EQ(g.default_domain(), false);
    // The coordinates: L·i/n, the last point one spacing short of L.
    EXPECT_NEAR(grid::coordinate(c.nx - 1, c.nx, c.lx), double(c.lx) * (c.nx - 1) / c.nx,
                1e-6 * c.lx);
    EXPECT_EQ(grid::coordinate(0, c.ny, c.ly), 0.0);
  }
  EXPECT_TRUE(grid::make(64, 2, 0).default_domain());
  // The 2π square's coordinates are 2π·i/n, bit for bit.
  for (int i : {0, 1, 37, 511}) EXPECT_EQ(grid::coordinate(i, 512, def::lx), 2.0 * M_PI * i / 512);
}

// The test grid: the slabs of the processes, in rank order, cover the global
// rows once each, and only the root holds the zero mode.
TEST(Grid, SlabsOfTheTestGridCoverEveryRowOnce) {
  const grid::Grid& g = fields::g();
  int nproc = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const int mine[3] = {g.global_row(0), g.global_row(g.nrows - 1), g.holds_zero_mode() ? 1 : 0};
  std::vector<int> all(3 * std::size_t(nproc));
  MPI_Allgather(mine, 3, MPI_INT, all.data(), 3, MPI_INT, MPI_COMM_WORLD);
  bool ok = g.nproc == nproc && g.nrows * g.nproc == g.nx && g.bs == g.nrows * g.nx;
  int next = 0, zero_modes = 0;
  for (int p = 0; p < nproc; ++p) {
    ok = ok && all[3 * p] == next && all[3 * p + 1] == next + g.nrows - 1;
    next += g.nrows;
    zero_modes += all[3 * p + 2];
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(next, g.nx);
  EXPECT_EQ(zero_modes, 1);
  EXPECT_EQ(all[2], 1) << "the root holds the zero mode";
  EXPECT_TRUE(mpi_test::all_ranks(ok && next == g.nx && zero_modes == 1 && all[2] == 1));
}

TEST(Grid, ValidSizes) {
  struct Case {
    long long n;
    bool valid;
  };
  const Case cases[] = {
      {-8, false},    {0, false},     {4, false},      {7, false},
      {8, true},      {12, false},    {16, true},      {24, true},
      {96, true},     {510, false},   {512, true},     {16376, true},
      {16384, true},  {16385, false}, {16392, false},  {1LL << 33, false},
      // 2^32 + 512 is 512 once cut to 32 bits.
      {(1LL << 32) + 512, false},
  };
  for (const Case& c : cases) EXPECT_EQ(grid::valid_size(c.n), c.valid) << "n = " << c.n;
}

// ---- run type ---------------------------------------------------------------

TEST(RunType, ComparedWithTrailingBlanksIgnored) {
  struct Case {
    std::array<char, 4> stored;
    const char* name;
    bool equal;
  };
  const Case cases[] = {
      {{'D', 'N', 'S', ' '}, "DNS", true},   {{'D', 'N', 'S', ' '}, "DNS ", true},
      {{'L', 'E', 'S', ' '}, "LES", true},   {{'L', 'E', 'S', ' '}, "DNS", false},
      {{'d', 'n', 's', ' '}, "DNS", false},  {{'D', 'N', 'S', 'X'}, "DNS", false},
      {{'D', 'N', ' ', ' '}, "DNS", false},  {{'D', 'N', 'S', ' '}, "DNS  ", true},
      {{'D', 'N', 'S', ' '}, "DNS X", false}, {{' ', ' ', ' ', ' '}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << std::string(c.stored.data(), 4) << "\" against \""
                                    << c.name << '"');
    EXPECT_EQ(settings::text_is(c.stored, c.name), c.equal);
  }
}

TEST(RunType, TextSelectsTheRunType) {
  using settings::RunType;
  struct Case {
    std::array<char, 4> text;
    RunType type;
  };
  const Case cases[] = {
      {{'D', 'N', 'S', ' '}, RunType::dns},  {{'L', 'E', 'S', ' '}, RunType::les},
      {{'N', 'O', 'N', 'E'}, RunType::none}, {{'l', 'e', 's', ' '}, RunType::none},
      {{'D', 'N', 'S', 'X'}, RunType::none}, {{' ', 'L', 'E', 'S'}, RunType::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings::run_type_of(c.text), c.type) << std::string(c.text.data(), 4);
  // The banner text of every type selects that type again.
  for (RunType t : {RunType::dns, RunType::les, RunType::none}) {
    const std::string_view s = settings::run_type_text(t);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(settings::run_type_of({s[0], s[1], s[2], s[3]}), t) << s;
  }
}

// ---- blocks -----------------------------------------------------------------

bool rows_aligned(const Block& b) {
  bool ok = true;
  for (int i = 0; i < b.rows(); ++i) ok = ok && address(b.row(i).data()) % 64 == 0;
  return ok;
}

template <class T>
bool all_zero(const block::BasicBlock<T>& b) {
  bool zero = true;
  for (int i = 0; i < b.size(); ++i) zero = zero && b[i] == T{};
  return zero;
}

TEST(Block, ZeroAlignedAndRowsEquallyAligned) {
  const grid::Grid& g = fields::g();
  Block b = fields::block();
  RealBlock r = fields::real_block();
  Block b2 = fields::block();
  EXPECT_EQ(b.rows(), g.nrows);
  EXPECT_EQ(b.cols(), g.nx);
  EXPECT_EQ(b.size(), g.bs);
  EXPECT_EQ(r.size(), g.bs);
  EXPECT_EQ(b.row(1).data() - b.data(), g.nx);
  EXPECT_EQ(b.row(1).size(), std::size_t(g.nx));
  // Every row of every block on a 64-byte boundary: the alignment FFTW saw
  // when the plans were made, whichever block a row belongs to.
  EXPECT_TRUE(rows_aligned(b));
  EXPECT_TRUE(rows_aligned(b2));
  EXPECT_EQ(address(r.data()) % 64, 0u);
  // Successive blocks start at different offsets into their pages, so the
  // same element of different blocks does not share a cache set.
  EXPECT_NE(address(b.data()) % 4096, address(b2.data()) % 4096);
  EXPECT_TRUE(all_zero(b) && all_zero(b2) && all_zero(r));
  // Other shapes: the smallest grid rows, and a single row of 16384.
  for (auto [rows, cols] :
       {std::pair{1, 8}, std::pair{3, 8}, std::pair{5, 24}, std::pair{1, 16384}}) {
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    Block s(rows, cols);
    EXPECT_EQ(s.size(), rows * cols);
    EXPECT_TRUE(rows_aligned(s));
    EXPECT_TRUE(all_zero(s));
  }
}

// More blocks than the arena of 2 MiB pages holds, so that the later ones get
// mappings of their own: every block zero when made, its rows 64-byte
// aligned, its values apart from every other block's, its start offset into
// a page different from the block made before it; a block made where one was
// destroyed is zero again.
TEST(Block, ArenaAndOwnMappingsAlike) {
  constexpr int count = 80;  // 80 MiB, beyond the arena's 64 MiB
  constexpr int rows = 256, cols = 512;
  const int size = rows * cols;
  std::vector<std::unique_ptr<Block>> blocks;
  bool ok = true;
  for (int k = 0; k < count; ++k) {
    blocks.push_back(std::make_unique<Block>(rows, cols));
    Block& b = *blocks.back();
    const bool zero = all_zero(b), aligned = rows_aligned(b);
    bool staggered = true;
    if (k > 0) staggered = address(b.data()) % 4096 != address(blocks[k - 1]->data()) % 4096;
    EXPECT_TRUE(zero && aligned && staggered) << "block " << k;
    ok = ok && zero && aligned && staggered;
    for (int i = 0; i < size; ++i) b[i] = cplx(def::real(k), def::real(i));
  }
  for (int k = 0; k < count; ++k) {
    bool kept = true;
    for (int i = 0; i < size; ++i) kept = kept && (*blocks[k])[i] == cplx(def::real(k), def::real(i));
    EXPECT_TRUE(kept) << "block " << k << " was written through another block";
    ok = ok && kept;
  }
  // A block released in the middle of the arena gives back its pages, and
  // none of its neighbours' values.
  blocks[10].reset();
  bool neighbours = true;
  for (int k : {9, 11})
    for (int i = 0; i < size; ++i)
      neighbours = neighbours && (*blocks[k])[i] == cplx(def::real(k), def::real(i));
  EXPECT_TRUE(neighbours);
  blocks.pop_back();
  blocks.push_back(std::make_unique<Block>(rows, cols));
  const bool zero = all_zero(*blocks.back());
  EXPECT_TRUE(zero && ok && neighbours);
}

// A reservation larger than what the arena in use has free maps a new arena:
// its first block starts on a 2 MiB page, the blocks after it follow end to
// end (a reservation that fits maps nothing new), all zero with aligned rows,
// and the blocks of the older arena keep their values.
TEST(Block, ReservationBeyondTheFreeSpaceMapsANewArena) {
  constexpr int rows = 64, cols = 1024;  // 512 KiB
  constexpr int count = 144;             // 72 MiB, more than any arena so far has free
  const std::size_t share = block::arena_bytes(std::size_t(rows) * cols, sizeof(cplx));
  ASSERT_GE(share, sizeof(cplx) * rows * cols);
  EXPECT_EQ(share % 64, 0u);
  Block older(rows, cols);
  for (int i = 0; i < older.size(); ++i) older[i] = cplx(def::real(i), -1.0f);

  block::reserve_arena(count * share);
  std::vector<std::unique_ptr<Block>> blocks;
  blocks.push_back(std::make_unique<Block>(rows, cols));
  EXPECT_EQ(address(blocks[0]->data()) % (std::uintptr_t(2) << 20), 0u)
      << "the new arena starts on a 2 MiB page";
  block::reserve_arena((count - 1) * share);  // the rest: room enough, nothing new
  bool end_to_end = true, zero = true, aligned = true;
  for (int k = 1; k < count; ++k) {
    blocks.push_back(std::make_unique<Block>(rows, cols));
    end_to_end = end_to_end && address(blocks[k]->data()) == address(blocks[k - 1]->data()) + share;
  }
  for (int k = 0; k < count; ++k) {
    zero = zero && all_zero(*blocks[k]);
    aligned = aligned && rows_aligned(*blocks[k]);
    for (int i = 0; i < blocks[k]->size(); i += 97) (*blocks[k])[i] = cplx(def::real(k), def::real(i));
  }
  bool kept = true;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < blocks[k]->size(); i += 97)
      kept = kept && (*blocks[k])[i] == cplx(def::real(k), def::real(i));
  bool older_kept = true;
  for (int i = 0; i < older.size(); ++i)
    older_kept = older_kept && older[i] == cplx(def::real(i), -1.0f);
  EXPECT_TRUE(end_to_end);
  EXPECT_TRUE(zero);
  EXPECT_TRUE(aligned);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(older_kept);
}

TEST(Block, CopyIsWholeAndBitExact) {
  Block a(3, 16), b(3, 16);
  const std::uint32_t patterns[] = {0x80000000u, 0x7FC00001u, 0x00000001u, 0xFF800000u};
  auto* f = reinterpret_cast<std::uint32_t*>(a.data());
  for (int i = 0; i < 2 * a.size(); ++i) f[i] = patterns[i % 4] ^ std::uint32_t(i << 8);
  block::copy(a, b);
  bool same = true;
  for (int i = 0; i < a.size(); ++i) same = same && fields::same_bits(a[i], b[i]);
  EXPECT_TRUE(same);
  RealBlock r(2, 16), s(2, 16);
  for (int i = 0; i < r.size(); ++i) r[i] = -def::real(i) - 0.5f;
  block::copy(r, s);
  bool real_same = true;
  for (int i = 0; i < r.size(); ++i) real_same = real_same && bits(r[i]) == bits(s[i]);
  EXPECT_TRUE(real_same);
}

// ---- complex rules ------------------------------------------------------------

TEST(ComplexRules, NonFiniteValuesFollowTheWrittenFormula) {
  const def::real inf = std::numeric_limits<def::real>::infinity();
  // (inf, inf)·(0, 1) by the formula: re = inf·0 − inf·1 = nan.
  const cplx p = def::cmul({inf, inf}, {0.0f, 1.0f});
  EXPECT_TRUE(std::isnan(p.real()));
  EXPECT_TRUE(std::isnan(p.imag()));
  // A real scale leaves the untouched part alone; the product with (x, 0) does not.
  EXPECT_EQ(def::rscale(2.0f, {inf, 0.0f}).imag(), 0.0f);
  EXPECT_TRUE(std::isnan(def::rmul(2.0f, {inf, 0.0f}).imag()));
}

}  // namespace
