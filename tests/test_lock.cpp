// The run directory lock: one holder at a time, released with its holder,
// and nothing planted at its name is followed or opened. Each process works
// in a directory of its own; nothing here is collective.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/lock.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace fs = std::filesystem;

namespace {

class Lock : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "vortane-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
    path = dir / lock::name;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir, path;
};

TEST_F(Lock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
  lock::RunLock first, second;
  ASSERT_EQ(first.take(dir.string()), 0);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(fs::is_regular_file(path));
  // flock locks belong to the open file: a second open in the same process
  // contends like another run would.
  EXPECT_EQ(second.take(dir.string()), EWOULDBLOCK);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(second.take(dir.string()), 0);
  {
    lock::RunLock third;
    EXPECT_EQ(third.take(dir.string()), EWOULDBLOCK);
  }
  // A contender that gave up removes nothing.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST_F(Lock, AFileLeftByAKilledRunDoesNotBlock) {
  // What a killed holder leaves: the file, without a lock on it (the kernel
  // drops an flock with its last descriptor).
  std::ofstream(path) << "left behind";
  lock::RunLock l;
  EXPECT_EQ(l.take(dir.string()), 0);
  l.release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST_F(Lock, NothingPlantedAtTheNameIsFollowedOrOpened) {
  struct Case {
    const char* what;
    int err;
  };
  const Case cases[] = {{"link to a file", ELOOP},
                        {"dangling link", ELOOP},
                        {"FIFO", EINVAL},
                        {"directory", EISDIR}};
  const fs::path victim = dir / "victim", absent = dir / "absent";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim) << "the victim's data";
    const std::string w = c.what;
    if (w == "link to a file") fs::create_symlink(victim, path);
    if (w == "dangling link") fs::create_symlink(absent, path);
    if (w == "FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (w == "directory") fs::create_directory(path);
    lock::RunLock l;
    EXPECT_EQ(l.take(dir.string()), c.err);
    EXPECT_FALSE(l.held());
    EXPECT_EQ(read(victim), "the victim's data");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));  // left as it was
    fs::remove(path);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
