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

#include "def.hpp"
#include "output.hpp"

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
  static void fill(def::RealBlock& b, int salt) {
    for (int i = 0; i < def::nrows; ++i)
      for (int j = 0; j < def::n; ++j)
        b[i * def::n + j] = float(salt * def::bs + def::rank * def::bs + i * def::n + j);
  }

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
  def::RealBlock input;
  fill(input, 0);
  testing::internal::CaptureStdout();
  output::create_netcdf_file(input);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "*** SUCCESS writing netcdf file! ***\n");

  const std::string name = output::file_name(def::rank);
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
  } dims[] = {{"x", std::size_t(def::n)}, {"y", std::size_t(def::nrows)}, {"t", 1}};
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
  std::vector<float> data(std::size_t(def::bs), -1.0f);
  EXPECT_EQ(nc_get_var_float(ncid, 0, data.data()), NC_NOERR);
  EXPECT_EQ(nc_close(ncid), NC_NOERR);
  int wrong = 0;
  for (int ix = 0; ix < def::n; ++ix)
    for (int iy = 0; iy < def::nrows; ++iy)
      if (data[std::size_t(ix) * def::nrows + iy] != input[iy * def::n + ix]) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(data[1], input[def::n]);
  EXPECT_EQ(data[def::nrows], input[1]);
}

TEST_F(OutputTest, ExistingFileIsReplaced) {
  const std::string name = "snap.nc";
  put(name, "not a netCDF file");
  def::RealBlock first, second;
  fill(first, 0);
  fill(second, 1);
  ASSERT_EQ(output::write_snapshot(first, name), NC_NOERR);
  ASSERT_EQ(output::write_snapshot(second, name), NC_NOERR);
  EXPECT_EQ(listing(), std::set<std::string>{name});

  int ncid = -1;
  ASSERT_EQ(nc_open(name.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  std::vector<float> data(std::size_t(def::bs));
  EXPECT_EQ(nc_get_var_float(ncid, 0, data.data()), NC_NOERR);
  nc_close(ncid);
  EXPECT_EQ(data[0], second[0]);
  EXPECT_EQ(data[std::size_t(def::bs) - 1], second[def::bs - 1]);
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
  def::RealBlock input;
  fill(input, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    put(name, older);
    const std::string rule = std::string(c.call) + "=" + std::to_string(c.status);
    setenv("VORTANE_NC_FAIL", rule.c_str(), 1);
    EXPECT_EQ(output::write_snapshot(input, name), c.status);
    unsetenv("VORTANE_NC_FAIL");
    EXPECT_EQ(contents(name), older);
    EXPECT_EQ(listing(), std::set<std::string>{name});
  }
}

TEST_F(OutputTest, DirectoryInTheWay) {
  def::RealBlock input;
  fill(input, 0);

  // At the snapshot's own name: the file is written, the rename fails.
  fs::create_directory("a.nc");
  EXPECT_EQ(output::write_snapshot(input, "a.nc"), EISDIR);
  EXPECT_TRUE(fs::is_directory("a.nc"));
  EXPECT_EQ(listing(), std::set<std::string>{"a.nc"});

  // At the temporary name: the create fails and neither the directory nor
  // the older snapshot is touched.
  put("b.nc", "the older snapshot");
  fs::create_directory("b.nc.tmp");
  EXPECT_EQ(output::write_snapshot(input, "b.nc"), EISDIR);
  EXPECT_TRUE(fs::is_directory("b.nc.tmp"));
  EXPECT_EQ(contents("b.nc"), "the older snapshot");
  EXPECT_EQ(listing(), (std::set<std::string>{"a.nc", "b.nc", "b.nc.tmp"}));
}

}  // namespace
