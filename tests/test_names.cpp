// The names a run writes, checked against each other, and arguments cut for
// messages. Nothing here is collective.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mpi_test.hpp"
#include "io/names.hpp"

using namespace vortane;

namespace fs = std::filesystem;

namespace {

TEST(Clash, SpellingsOfOneFileAreOneFile) {
  std::string t = (fs::temp_directory_path() / "vortane-names-XXXXXX").string();
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  const fs::path d = t;
  fs::create_directory(d / "sub");
  fs::create_directory_symlink(d, d / "here");
  // Named from inside the directory, so that every name stays short enough
  // to be shown whole in the message, whatever the temporary directory is.
  const fs::path before = fs::current_path();
  fs::current_path(d);
  const std::string snap = "project000.nc";
  struct Case {
    std::string diagnostics;
    bool clash;
  };
  const Case cases[] = {
      {snap, true},
      {(d / "project000.nc").string(), true},  // absolute
      {"./project000.nc", true},
      {"sub/../project000.nc", true},
      {"here/project000.nc", true},  // through a link to the directory
      {"project001.nc", true},       // another process's snapshot
      {"sub/project000.nc", false},
      {"project000.nc.csv", false},
      {"absent/project000.nc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostics);
    const std::vector<names::Output> outs = {{"the snapshot of process 0", snap},
                                             {"the snapshot of process 1", "project001.nc"},
                                             {"the diagnostics file", c.diagnostics}};
    const std::string line = names::clash(outs);
    EXPECT_EQ(!line.empty(), c.clash) << line;
    if (c.clash) {
      // The later output first, then the one it clashes with, both by name.
      EXPECT_EQ(line.find("the diagnostics file '" + names::shown(c.diagnostics) +
                          "' is another file of this run: the snapshot of process "),
                0u)
          << line;
    }
  }
  fs::current_path(before);
  fs::remove_all(d);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// One file named by two uses: which pairs are a fault. Reading a file twice
// is fine, and so is the run's checkpoint over the restart file (read whole
// before the first step); any other written file over an input destroys it.
TEST(Clash, AnInputIsWrittenOverOnlyByTheCheckpointItContinues) {
  using names::Use;
  struct Case {
    Use earlier, later;
    bool clash;
  };
  const Case cases[] = {
      {Use::restart, Use::checkpoint, false}, {Use::checkpoint, Use::restart, false},
      {Use::restart, Use::read, false},       {Use::read, Use::read, false},
      {Use::read, Use::checkpoint, true},     {Use::checkpoint, Use::read, true},
      {Use::restart, Use::written, true},     {Use::written, Use::restart, true},
      {Use::read, Use::written, true},        {Use::restart, Use::published, true},
      {Use::read, Use::published, true},      {Use::checkpoint, Use::checkpoint, true},
      {Use::checkpoint, Use::written, true},  {Use::written, Use::written, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.earlier) << " then " << int(c.later));
    const std::vector<names::Output> outs = {{"first", "same.nc", c.earlier, "the first"},
                                             {"second", "./same.nc", c.later, "the second"}};
    EXPECT_EQ(!names::clash(outs).empty(), c.clash) << names::clash(outs);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Shown, LongArgumentsCutOnACharacter) {
  EXPECT_EQ(names::shown("project000.nc"), "project000.nc");
  EXPECT_EQ(names::shown(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(names::shown(std::string(100000, 'x')), std::string(60, 'x') + "...");
  // "é" is two bytes: a cut inside it keeps it out whole.
  const std::string accents = std::string(59, 'x') + "\xc3\xa9" + "yyy";
  EXPECT_EQ(names::shown(accents), std::string(59, 'x') + "...");
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
