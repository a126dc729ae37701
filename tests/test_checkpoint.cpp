// The checkpoint: a state written and read back bit for bit on the test grid
// for each run type (index-valued fields with zeros of both signs, NaNs with
// payloads, infinities and subnormals among them); the checksum against the
// same sum computed serially over the whole field in global order, so that
// it is the same on any process count, and its response to one changed bit,
// a swap and a zero's sign; the comparison of stored settings with a run's.
#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "driver/settings.hpp"
#include "io/checkpoint.hpp"
#include "physics/equation.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace fs = std::filesystem;

namespace {

using block::Block;
using def::cplx;

// The same directory on every process: the root makes it, the others learn
// its name.
class CheckpointTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name;
    if (fields::root()) {
      std::string tmpl = (fs::temp_directory_path() / "vortane-checkpoint-XXXXXX").string();
      if (mkdtemp(tmpl.data()) != nullptr) name = tmpl;
    }
    int len = int(name.size());
    MPI_Bcast(&len, 1, MPI_INT, 0, MPI_COMM_WORLD);
    name.resize(std::size_t(len));
    MPI_Bcast(name.data(), len, MPI_CHAR, 0, MPI_COMM_WORLD);
    dir_ = name;
    ASSERT_TRUE(mpi_test::all_ranks(!dir_.empty()));
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (fields::root()) fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (fs::path(dir_) / name).string(); }

  std::string dir_;
};

// Value k of global spectral index j: distinct in every field, exact in
// single precision, with special values at a few global positions spread
// over the rows (so over the processes).
cplx value(int k, std::int64_t j, std::int64_t points) {
  const float nan_payload = std::bit_cast<float>(0x7FC01234u + std::uint32_t(k));
  const float subnormal = std::bit_cast<float>(0x00000001u + std::uint32_t(k));
  if (j == 0) return {-0.0f, 0.0f};
  if (j == points / 3) return {nan_payload, -std::numeric_limits<def::real>::infinity()};
  if (j == points - 1) return {subnormal, -0.0f};
  return {def::real(j % 8388608) + 0.25f * def::real(k), -def::real(k + 1)};
}

void fill(Block& a, int k) {
  const grid::Grid& g = fields::g();
  const std::int64_t points = std::int64_t(g.nx) * g.nx;
  const std::int64_t j0 = std::int64_t(g.global_row(0)) * g.nx;
  for (int i = 0; i < a.size(); ++i) a[i] = value(k, j0 + i, points);
}

bool same_block(const Block& a, const Block& b) {
  for (int i = 0; i < a.size(); ++i)
    if (!fields::same_bits(a[i], b[i])) return false;
  return true;
}

settings::Settings test_settings(settings::RunType t) {
  settings::Settings s;
  s.n = fields::g().nx;
  s.run_type = t;
  return s;
}

// The history a run's time scheme declares in its state: ab2-split's
// previous tendency of each explicit term.
void declare_history(state::State& st, settings::RunType t) {
  st.history("axp");
  st.history("ayp");
  if (t == settings::RunType::les) {
    st.history("bxp");
    st.history("byp");
  }
}

// The velocity and the declared history come back bit for bit; a history
// block that the reading state declares beyond the file's fields is refused
// as unusable, never left as it was in silence.
TEST_F(CheckpointTest, StateRoundTripBitForBitForEveryRunType) {
  using settings::RunType;
  for (RunType t : {RunType::dns, RunType::les, RunType::none}) {
    SCOPED_TRACE(std::string(settings::run_type_name(t)));
    const settings::Settings s = test_settings(t);
    state::State out(fields::g(), equation::Equation::prognostic);
    declare_history(out, t);
    std::vector<Block*> all{&out.field(0), &out.field(1)};
    for (const char* h : {"axp", "ayp", "bxp", "byp"})
      if (t == RunType::les || h[0] == 'a') all.push_back(&out.history(h));
    for (std::size_t k = 0; k < all.size(); ++k) fill(*all[k], int(k));
    out.clock.tt = 17;
    out.clock.dt = s.dt;
    const std::string file = path("round.nc");
    checkpoint::write(file, s, settings::table(), fields::g(), out);

    state::State in(fields::g(), equation::Equation::prognostic);
    declare_history(in, t);
    const checkpoint::Reading v = checkpoint::read(file, s, settings::table(), fields::g(), in);
    EXPECT_EQ(v.fault, checkpoint::Fault::none) << v.message;
    EXPECT_EQ(in.clock.tt, 17);
    const std::vector<checkpoint::Field> got = checkpoint::fields(in);
    const std::size_t stored = t == RunType::les ? 6 : 4;
    EXPECT_EQ(got.size(), stored);
    const char* names[] = {"uh", "vh", "axp", "ayp", "bxp", "byp"};
    for (std::size_t k = 0; k < got.size() && k < stored; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].name, names[k]);
      EXPECT_TRUE(mpi_test::all_ranks(same_block(*got[k].block, *all[k])));
    }

    // A reader whose scheme keeps more history than the file holds.
    if (t != RunType::les) {
      state::State more(fields::g(), equation::Equation::prognostic);
      declare_history(more, t);
      more.history("bxp");
      const checkpoint::Reading w = checkpoint::read(file, s, settings::table(), fields::g(), more);
      EXPECT_EQ(w.fault, checkpoint::Fault::unusable) << w.message;
    }
  }
}

// MurmurHash3's 64-bit finaliser.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// The checksum formula written out again, over the whole field at once. A
// value's word: the two float parts side by side, or in double the real
// part's bits plus the mixed imaginary part's.
std::uint64_t serial_checksum(int k) {
  const std::int64_t n = fields::g().nx, points = n * n;
  std::uint64_t h = 0;
  for (std::int64_t j = 0; j < points; ++j) {
    const cplx z = value(k, j, points);
    std::uint64_t x = 0;
    if constexpr (def::double_precision)
      x = std::uint64_t(fields::bits(z.real())) + mix(std::uint64_t(fields::bits(z.imag())));
    else
      x = std::uint64_t(fields::bits(z.real())) | std::uint64_t(fields::bits(z.imag())) << 32;
    h += mix(x + std::uint64_t(j + 1) * 0x9E3779B97F4A7C15ull);
  }
  return h;
}

TEST_F(CheckpointTest, ChecksumIsTheGlobalSumWhateverTheProcessCount) {
  Block a = fields::block();
  for (int k : {0, 3}) {
    fill(a, k);
    const std::uint64_t h = checkpoint::checksum(a, fields::g());
    EXPECT_EQ(h, serial_checksum(k)) << "field " << k;
  }
}

TEST_F(CheckpointTest, ChecksumSeesOneBitASwapAndTheSignOfZero) {
  const grid::Grid& g = fields::g();
  Block a = fields::block();
  fill(a, 1);
  const std::uint64_t h = checkpoint::checksum(a, g);
  const bool last = g.rank == g.nproc - 1;
  const int end = a.size() - 1;

  // The lowest bit of the imaginary part of the last value of the grid.
  if (last)
    a[end] = {a[end].real(), std::bit_cast<def::real>(fields::bits(a[end].imag()) ^ 1u)};
  const std::uint64_t one_bit = checkpoint::checksum(a, g);
  fill(a, 1);
  // Two values of one row swapped.
  if (last) std::swap(a[end], a[end - 1]);
  const std::uint64_t swapped = checkpoint::checksum(a, g);
  fill(a, 1);
  // The first value of the grid, (-0, 0), made (0, 0).
  if (fields::root()) a[0] = {0.0f, 0.0f};
  const std::uint64_t zero = checkpoint::checksum(a, g);

  EXPECT_NE(one_bit, h);
  EXPECT_NE(swapped, h);
  EXPECT_NE(zero, h);
}

TEST(CheckpointSettings, StoredSettingsAgainstTheRun) {
  using checkpoint::Fault;
  using settings::Named;
  settings::Settings run;  // the defaults: n 512, DNS, dt 0.0025, re 2933.544
  const def::real dt_up = std::nextafter(run.dt, 1.0f);
  const std::string up = settings::real_text(dt_up);  // 0.0025000002 in single
  settings::Settings other_re;
  other_re.re = 1000.0f;
  settings::Settings changing;
  changing.change = true;
  struct Case {
    const char* what;
    std::vector<Named> stored;
    const settings::Settings& run;
    Fault fault;
    std::string message;
  };
  const std::vector<Named> same = settings::table().result(run);
  const Case cases[] = {
      {"all the same", same, run, Fault::none, ""},
      {"grid size",
       {{"n", 64}, {"dt", run.dt}, {"re", run.re}, {"run_type", std::string("DNS")}},
       run, Fault::setting,
       "setting --n is 64 in the file, 512 in this run (a restart keeps --n, --nx, --ny, "
       "--lx, --ly, --run-type and --scheme)"},
      {"run type",
       {{"n", 512}, {"dt", run.dt}, {"re", run.re}, {"run_type", std::string("LES")}},
       run, Fault::setting,
       "setting --run-type is LES in the file, DNS in this run (a restart keeps --n, --nx, --ny, "
       "--lx, --ly, --run-type and --scheme)"},
      {"time step one unit in the last place apart",
       {{"n", 512}, {"dt", dt_up}, {"re", run.re}, {"run_type", std::string("DNS")}},
       run, Fault::setting,
       "setting --dt is " + up + " in the file, 0.0025 in this run (--change continues with this run's)"},
      {"a setting the file lacks, at its default in the run",
       {{"n", 512}, {"dt", run.dt}, {"run_type", std::string("DNS")}}, run, Fault::none, ""},
      {"a setting the file lacks, not at its default in the run",
       {{"n", 512}, {"dt", run.dt}, {"run_type", std::string("DNS")}}, other_re, Fault::setting,
       "setting --re is 2933.544 in the file, 1000.0 in this run (--change continues with this run's)"},
      {"a setting of another type",
       {{"n", 512}, {"dt", run.dt}, {"re", 2933}, {"run_type", std::string("DNS")}}, run,
       Fault::setting, "setting --re is 2933 in the file, 2933.544 in this run (--change continues with this run's)"},
      {"every difference at once, by option",
       {{"n", 512}, {"dt", dt_up}, {"re", 1000.0f}, {"run_type", std::string("DNS")},
        {"drag", 0.5f}},
       run, Fault::setting,
       "setting --dt is " + up + " in the file, 0.0025 in this run; setting --re is 1000.0 in "
       "the file, 2933.544 in this run; setting --drag is 0.5 in the file, 0.0 in this run (--change continues with this run's)"},
      {"with --change, the grid still kept",
       {{"n", 64}, {"dt", run.dt}, {"re", 1000.0f}, {"run_type", std::string("DNS")}},
       changing, Fault::setting,
       "setting --n is 64 in the file, 512 in this run; setting --re is 1000.0 in the file, "
       "2933.544 in this run (a restart keeps --n, --nx, --ny, --lx, --ly, --run-type and "
       "--scheme)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const checkpoint::Reading v = checkpoint::compare(c.stored, c.run, settings::table());
    EXPECT_EQ(v.fault, c.fault);
    EXPECT_EQ(v.message, c.message);
  }
  // With --change, the differences are taken and said once each, by option.
  {
    const checkpoint::Reading v = checkpoint::compare(
        {{"n", 512}, {"dt", dt_up}, {"re", 1000.0f}, {"run_type", std::string("DNS")},
         {"forcing", std::string("ring")}},
        changing, settings::table());
    EXPECT_EQ(v.fault, Fault::none);
    EXPECT_EQ(v.changes,
              "--dt " + up + " -> 0.0025, --re 1000.0 -> 2933.544, --forcing ring -> none");
    EXPECT_EQ(checkpoint::compare(same, changing, settings::table()).changes, "");
  }
  std::vector<Named> unknown = same;
  unknown.push_back({"f0", 0.5f});
  const checkpoint::Reading v = checkpoint::compare(unknown, run, settings::table());
  EXPECT_EQ(v.fault, Fault::unusable);
  EXPECT_NE(v.message.find("setting f0 of the file is unknown"), std::string::npos) << v.message;
}

}  // namespace
