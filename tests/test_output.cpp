// The per-process snapshot: file names, the file's structure and transposed
// layout read back through the netCDF library, and the failure paths, each of
// which must leave an older snapshot untouched and no temporary file behind.
// Every process works in a directory of its own; nothing here is collective.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/block.hpp"
#include "fields.hpp"
#include "io/output.hpp"

using namespace vortane;

namespace fs = std::filesystem;

namespace {

class OutputTest : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "vortane-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    unsetenv("VORTANE_NC_FAIL");
    fs::current_path(old_cwd_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // The names in the working directory.
  static std::set<std::string> listing() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
    return names;
  }

  static std::string contents(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  static void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  // Index-valued slab: the value tells rank, local row and x point.
  // All values stay below 2^24 and are exact floats.
  void fill(block::RealBlock& b, int salt) const {
    for (int i = 0; i < g.nrows; ++i)
      for (int j = 0; j < g.nx; ++j)
        b[i * g.nx + j] = def::real(salt * g.bs + g.rank * g.bs + i * g.nx + j);
  }

  const grid::Grid& g = fields::g();
  output::Snapshot snap{g};
  fs::path old_cwd_, dir_;
};

TEST(FileName, ThreeDigitsWidenedBeyond999) {
  const struct {
    int rank;
    const char* name;
  } cases[] = {{0, "project000.nc"},   {1, "project001.nc"},    {9, "project009.nc"},
               {10, "project010.nc"},  {42, "project042.nc"},   {99, "project099.nc"},
               {100, "project100.nc"}, {123, "project123.nc"},  {999, "project999.nc"},
               {1000, "project1000.nc"}, {12345, "project12345.nc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rank);
    EXPECT_EQ(output::file_name(c.rank), c.name);
  }
}

TEST(Message, LibraryTextInAnEightyCharacterField) {
  EXPECT_EQ(output::message(EISDIR), "Is a directory");
  EXPECT_EQ(output::message(EACCES), "Permission denied");
  EXPECT_EQ(output::message(NC_EBADID), "NetCDF: Not a valid ID");
  // The one library text longer than 80 characters.
  const std::string full = nc_strerror(NC_ECANTEXTEND);
  ASSERT_GT(full.size(), 80u);
  const std::string cut = output::message(NC_ECANTEXTEND);
  EXPECT_EQ(cut.size(), 80u);
  EXPECT_EQ(full.compare(0, 80, cut), 0) << cut;
  EXPECT_NE(cut.back(), ' ');
  output::check(NC_NOERR);  // returns
}

TEST_F(OutputTest, FileHoldsTheSlabTransposed) {
  block::RealBlock input = fields::real_block();
  fill(input, 0);
  testing::internal::CaptureStdout();
  snap.create_netcdf_file(input);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "*** SUCCESS writing netcdf file! ***\n");

  const std::string name = output::file_name(g.rank);
  EXPECT_EQ(listing(), std::set<std::string>{name});

  int ncid = -1;
  ASSERT_EQ(nc_open(name.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  int format = 0, ndims = 0, nvars = 0, ngatts = 0, unlimdimid = 0;
  EXPECT_EQ(nc_inq_format(ncid, &format), NC_NOERR);
  EXPECT_EQ(format, NC_FORMAT_CLASSIC);
  EXPECT_EQ(nc_inq(ncid, &ndims, &nvars, &ngatts, &unlimdimid), NC_NOERR);
  EXPECT_EQ(ndims, 3);
  EXPECT_EQ(nvars, 1);
  EXPECT_EQ(ngatts, 0);
  EXPECT_EQ(unlimdimid, -1);  // t is a fixed dimension

  const struct {
    const char* name;
    std::size_t len;
  } dims[] = {{"x", std::size_t(g.nx)}, {"y", std::size_t(g.nrows)}, {"t", 1}};
  for (int id = 0; id < 3; ++id) {
    SCOPED_TRACE(id);
    char dname[NC_MAX_NAME + 1] = {};
    std::size_t len = 0;
    EXPECT_EQ(nc_inq_dim(ncid, id, dname, &len), NC_NOERR);
    EXPECT_STREQ(dname, dims[id].name);
    EXPECT_EQ(len, dims[id].len);
  }

  char vname[NC_MAX_NAME + 1] = {};
  nc_type type = 0;
  int vdims = 0, vdimids[NC_MAX_VAR_DIMS] = {}, natts = -1;
  EXPECT_EQ(nc_inq_var(ncid, 0, vname, &type, &vdims, vdimids, &natts), NC_NOERR);
  EXPECT_STREQ(vname, "data");
  EXPECT_EQ(type, NC_FLOAT);
  EXPECT_EQ(vdims, 3);
  EXPECT_EQ(vdimids[0], 2);  // (t, x, y) in C order
  EXPECT_EQ(vdimids[1], 0);
  EXPECT_EQ(vdimids[2], 1);
  EXPECT_EQ(natts, 0);

  // data[0][ix][iy] is input value iy·n + ix: local row 0 runs down
  // data[0][0…n−1][0], and each row's first value along data[0][0][0…].
  std::vector<float> data(std::size_t(g.bs), -1.0f);
  EXPECT_EQ(nc_get_var_float(ncid, 0, data.data()), NC_NOERR);
  EXPECT_EQ(nc_close(ncid), NC_NOERR);
  int wrong = 0;
  for (int ix = 0; ix < g.nx; ++ix)
    for (int iy = 0; iy < g.nrows; ++iy)
      if (data[std::size_t(ix) * g.nrows + iy] != input[iy * g.nx + ix]) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(data[1], input[g.nx]);
  EXPECT_EQ(data[g.nrows], input[1]);
}

TEST_F(OutputTest, ExistingFileIsReplaced) {
  const std::string name = "snap.nc";
  put(name, "not a netCDF file");
  block::RealBlock first = fields::real_block(), second = fields::real_block();
  fill(first, 0);
  fill(second, 1);
  ASSERT_EQ(snap.write_snapshot(first, name), NC_NOERR);
  ASSERT_EQ(snap.write_snapshot(second, name), NC_NOERR);
  EXPECT_EQ(listing(), std::set<std::string>{name});

  int ncid = -1;
  ASSERT_EQ(nc_open(name.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  std::vector<float> data(std::size_t(g.bs));
  EXPECT_EQ(nc_get_var_float(ncid, 0, data.data()), NC_NOERR);
  nc_close(ncid);
  EXPECT_EQ(data[0], second[0]);
  EXPECT_EQ(data[std::size_t(g.bs) - 1], second[g.bs - 1]);
}

// Each netCDF call failing in turn, through the seam in nc_fail.c: the
// writer reports that call's status, the older snapshot keeps every byte and
// the temporary file is gone.
TEST_F(OutputTest, FailingCallKeepsTheOlderSnapshot) {
  const struct {
    const char* call;
    int status;
  } cases[] = {{"nc_create", NC_ENOMEM},      {"nc_def_dim", NC_EMAXDIMS},
               {"nc_def_var", NC_EBADTYPE},   {"nc_enddef", NC_ECANTEXTEND},
               {"nc_put_var_float", ENOSPC},  {"nc_close", EIO}};
  const std::string name = "snap.nc";
  const std::string older = "the older snapshot";
  block::RealBlock input = fields::real_block();
  fill(input, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    put(name, older);
    const std::string rule = std::string(c.call) + "=" + std::to_string(c.status);
    setenv("VORTANE_NC_FAIL", rule.c_str(), 1);
    EXPECT_EQ(snap.write_snapshot(input, name), c.status);
    unsetenv("VORTANE_NC_FAIL");
    EXPECT_EQ(contents(name), older);
    EXPECT_EQ(listing(), std::set<std::string>{name});
  }
}

// What already lies at or beside the name. A directory at the snapshot's own
// name: the file is written, the rename fails, the directory stays and no
// temporary is left. A missing directory: the create fails and nothing is
// made. Entries beside the name, even at names a temporary might have, are
// neither opened nor removed, and the older snapshot is replaced. A symbolic
// link at the name is replaced by the snapshot; the file it pointed to keeps
// every byte.
TEST_F(OutputTest, WhatLiesInTheWay) {
  block::RealBlock input = fields::real_block();
  fill(input, 0);
  auto holds_input = [&](const std::string& name) {
    int ncid = -1;
    if (nc_open(name.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return false;
    std::vector<float> data(std::size_t(g.bs), -1.0f);
    const bool read = nc_get_var_float(ncid, 0, data.data()) == NC_NOERR;
    nc_close(ncid);
    // data[0][ix][iy] is input value iy·n + ix.
    return read && data[0] == input[0] && data[1] == input[g.nx] && data[g.nrows] == input[1];
  };

  fs::create_directory("a.nc");
  EXPECT_EQ(snap.write_snapshot(input, "a.nc"), EISDIR);
  EXPECT_TRUE(fs::is_directory("a.nc"));
  EXPECT_EQ(listing(), std::set<std::string>{"a.nc"});

  EXPECT_EQ(snap.write_snapshot(input, "no/such/directory/a.nc"), ENOENT);
  EXPECT_EQ(listing(), std::set<std::string>{"a.nc"});

  put("b.nc", "the older snapshot");
  fs::create_directory("b.nc.tmp");
  put(".b.nc.tmp", "a bystander");
  EXPECT_EQ(snap.write_snapshot(input, "b.nc"), NC_NOERR);
  EXPECT_TRUE(holds_input("b.nc"));
  EXPECT_TRUE(fs::is_directory("b.nc.tmp"));
  EXPECT_EQ(contents(".b.nc.tmp"), "a bystander");

  put("target", "the file the link names");
  fs::create_symlink("target", "c.nc");
  EXPECT_EQ(snap.write_snapshot(input, "c.nc"), NC_NOERR);
  EXPECT_FALSE(fs::is_symlink("c.nc"));
  EXPECT_TRUE(holds_input("c.nc"));
  EXPECT_EQ(contents("target"), "the file the link names");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"a.nc", "b.nc", "b.nc.tmp", ".b.nc.tmp", "c.nc", "target"}));
}

}  // namespace
