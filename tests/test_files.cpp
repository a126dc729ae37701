// The file layer: a file appears under its final name whole or not at all,
// whatever already sits in its directory (old files, symbolic links at the
// final name or at names a temporary might take), and every failure is
// reported with its status. The serial writers work in a directory of each
// process; the parallel netCDF-4 cases share one directory of the root's and
// reduce their verdicts over the ranks before asserting.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <netcdf_par.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "io/files.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace fs = std::filesystem;

namespace {

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int world_size() {
  int s = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

std::string contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A fresh directory, removed with everything in it. With a communicator the
// root makes it and every rank gets its name; destruction is then collective.
class ScratchDir {
 public:
  explicit ScratchDir(MPI_Comm comm = MPI_COMM_NULL) : comm_(comm) {
    const bool root = comm_ == MPI_COMM_NULL || world_rank() == 0;
    std::string name;
    if (root) {
      name = (fs::temp_directory_path() / "vortane-files-XXXXXX").string();
      if (mkdtemp(name.data()) == nullptr) name.clear();
    }
    if (comm_ != MPI_COMM_NULL) {
      int len = static_cast<int>(name.size());
      MPI_Bcast(&len, 1, MPI_INT, 0, comm_);
      name.resize(static_cast<std::size_t>(len));
      MPI_Bcast(name.data(), len, MPI_CHAR, 0, comm_);
    }
    dir_ = name;
  }
  ~ScratchDir() {
    if (comm_ != MPI_COMM_NULL) MPI_Barrier(comm_);
    if ((comm_ == MPI_COMM_NULL || world_rank() == 0) && !dir_.empty()) fs::remove_all(dir_);
  }
  const fs::path& path() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  MPI_Comm comm_;
  fs::path dir_;
};

// ---- the three writers, behind one face --------------------------------------

// Writes `text` as a whole file to final_path, committing it or not.
using WriteFn =
    std::function<void(const std::string& final_path, const std::string& text, bool commit)>;
// Reads back what WriteFn wrote.
using ReadFn = std::function<std::string(const fs::path&)>;

struct Writer {
  const char* name;
  WriteFn write;
  ReadFn read;
};

std::string nc_title(const fs::path& p) {
  int ncid = -1;
  if (nc_open(p.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return "<not netCDF>";
  size_t len = 0;
  std::string title;
  if (nc_inq_attlen(ncid, NC_GLOBAL, "title", &len) == NC_NOERR) {
    title.resize(len);
    if (nc_get_att_text(ncid, NC_GLOBAL, "title", title.data()) != NC_NOERR) title = "<bad>";
  }
  nc_close(ncid);
  return title;
}

const std::vector<Writer> writers = {
    {"AtomicFile",
     [](const std::string& p, const std::string& text, bool commit) {
       auto f = files::AtomicFile::create(p);
       f.write(text);
       if (commit) f.commit();
     },
     contents},
    {"TextFile",
     [](const std::string& p, const std::string& text, bool commit) {
       auto f = files::TextFile::create(p);
       // One line per call, as a time series is written.
       for (std::size_t at = 0; at < text.size();) {
         const std::size_t nl = text.find('\n', at);
         f.write_line(text.substr(at, nl - at));
         at = nl + 1;
       }
       if (commit) f.close_and_commit();
     },
     contents},
    {"NcFile",
     [](const std::string& p, const std::string& text, bool commit) {
       auto f = files::NcFile::create(p);
       files::check(nc_put_att_text(f.id(), NC_GLOBAL, "title", text.size(), text.data()));
       // In data mode, as a file with its data written: nc_abort keeps it.
       files::check(nc_enddef(f.id()));
       if (commit) f.commit();
     },
     nc_title},
};

// What sits at the final name before the write.
enum class Before { nothing, old_file, link_to_file, dangling_link };

struct Prior {
  const char* name;
  Before before;
};

const Prior priors[] = {{"nothing", Before::nothing},
                        {"old file", Before::old_file},
                        {"link to a file", Before::link_to_file},
                        {"dangling link", Before::dangling_link}};

// ---- errors and names --------------------------------------------------------

TEST(Error, CarriesTheStatusAndTheLibraryOrSystemText) {
  for (const int status : {NC_EBADID, NC_EEXIST, NC_EHDFERR, ENOENT, ENOTDIR, EFBIG}) {
    SCOPED_TRACE(status);
    try {
      files::check(status, "step");
      ADD_FAILURE() << "no Error";
    } catch (const files::Error& e) {
      EXPECT_EQ(e.status(), status);
      const std::string text = status > 0 ? std::strerror(status) : nc_strerror(status);
      EXPECT_EQ(std::string(e.what()), "step: " + text);
    }
  }
  EXPECT_NO_THROW(files::check(NC_NOERR));
}

TEST(SameFilePath, ComparesTheResolvedDirectoryAndTheName) {
  ScratchDir d;
  ASSERT_FALSE(d.path().empty());
  fs::create_directory(d / "sub");
  fs::create_directory_symlink(d / "sub", d / "link");
  const std::string base = d.path().string();
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"./project000.nc", "project000.nc", true},
      {cwd + "/project000.nc", "project000.nc", true},
      {base + "/sub/../project000.nc", base + "/./project000.nc", true},
      {base + "/link/x.nc", base + "/sub/x.nc", true},
      {base + "/missing/../x.nc", base + "/missing/../x.nc", true},
      {base + "/sub/x.nc", base + "/x.nc", false},
      {"project000.nc", "project001.nc", false},
      {base + "/sub", base + "/sub/sub", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(files::same_file_path(c.a, c.b), c.same);
    EXPECT_EQ(files::same_file_path(c.b, c.a), c.same);
  }

  const std::vector<std::string> reserved = {"diag.csv", "project000.nc"};
  try {
    files::refuse_reserved("./project000.nc", reserved);
    ADD_FAILURE() << "a file of the run was not refused";
  } catch (const files::Error& e) {
    EXPECT_EQ(e.status(), EEXIST);
  }
  EXPECT_NO_THROW(files::refuse_reserved("project001.nc", reserved));
}

TEST(TempName, FreshEachTimeAndBesideTheFinalName) {
  const std::string final_path = "/some/dir/project000.nc";
  const std::string prefix = ".project000.nc." + std::to_string(getpid()) + ".";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const fs::path t = files::temp_name(final_path);
    EXPECT_EQ(t.parent_path(), "/some/dir");
    const std::string name = t.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 200u) << "a temporary name repeated";
  EXPECT_EQ(fs::path(files::temp_name("x.nc")).parent_path(), "");
}

// ---- the serial writers ------------------------------------------------------

// Commit puts the whole new file at the final name, replacing an old file or
// a link there (as a link: its target keeps its content, a dangling link's
// target is not created); without commit everything stays as it was. No
// temporary is left either way.
TEST(Writers, CommitPublishesWholeFileAbandonLeavesEverythingAsItWas) {
  const std::string text = "step,time\n0,0\n1,0.5\n";
  for (const Writer& w : writers) {
    for (const Prior& s : priors) {
      for (const bool commit : {true, false}) {
        SCOPED_TRACE(std::string(w.name) + ", " + s.name + (commit ? ", commit" : ", abandon"));
        ScratchDir d;
        ASSERT_FALSE(d.path().empty());
        fs::create_directory(d / "elsewhere");
        const fs::path final_path = d / "out", target = d / "elsewhere" / "target";
        switch (s.before) {
          case Before::nothing:
            break;
          case Before::old_file:
            put(final_path, "old");
            break;
          case Before::link_to_file:
            put(target, "target");
            fs::create_symlink(target, final_path);
            break;
          case Before::dangling_link:
            fs::create_symlink(target, final_path);
            break;
        }
        const std::set<std::string> before = listing(d.path());

        EXPECT_NO_THROW(w.write(final_path.string(), text, commit));

        const std::set<std::string> published = {"elsewhere", "out"};
        EXPECT_EQ(listing(d.path()), commit ? published : before);
        const bool had_target = s.before == Before::link_to_file;
        EXPECT_EQ(fs::exists(target), had_target);
        if (had_target) {
          EXPECT_EQ(contents(target), "target");
        }
        if (commit) {
          EXPECT_FALSE(fs::is_symlink(final_path));
          EXPECT_EQ(w.read(final_path), text);
        } else if (s.before == Before::old_file) {
          EXPECT_EQ(contents(final_path), "old");
        } else if (s.before != Before::nothing) {
          EXPECT_EQ(fs::read_symlink(final_path), target);
        }
      }
    }
  }
}

// Links planted at every name a careless writer might use for its temporary
// are never followed: nothing appears at their targets.
TEST(Writers, LinksPlantedAtLikelyTemporaryNamesAreNotFollowed) {
  const std::string pid = std::to_string(getpid());
  const std::vector<std::string> planted = {
      "out.tmp", ".out.tmp", "out~", ".out." + pid + ".tmp", "out." + pid, ".out.swp", "#out#"};
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    ScratchDir d;
    ASSERT_FALSE(d.path().empty());
    fs::create_directory(d / "elsewhere");
    for (std::size_t i = 0; i < planted.size(); ++i)
      fs::create_symlink(d / "elsewhere" / std::to_string(i), d / planted[i]);

    EXPECT_NO_THROW(w.write((d / "out").string(), "a\n", true));

    EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
    for (const std::string& p : planted) EXPECT_TRUE(fs::is_symlink(d / p)) << p;
    EXPECT_EQ(listing(d.path()).size(), planted.size() + 2);  // + out, elsewhere
  }
}

// Creation under a given temporary name refuses anything already there, a
// dangling link included, and touches none of it.
TEST(Writers, CreateAtRefusesAnythingAlreadyAtTheTemporaryName) {
  using CreateAt = std::function<void(const std::string& final_path, const std::string& temp)>;
  const std::pair<const char*, CreateAt> kinds[] = {
      {"AtomicFile", [](auto& f, auto& t) { files::AtomicFile::create_at(f, t); }},
      {"NcFile", [](auto& f, auto& t) { files::NcFile::create_at(f, t); }},
  };
  enum class Planted { dangling_link, link_to_file, file };
  for (const auto& [kind, create_at] : kinds) {
    for (const Planted p : {Planted::dangling_link, Planted::link_to_file, Planted::file}) {
      SCOPED_TRACE(std::string(kind) + ", planted " + std::to_string(static_cast<int>(p)));
      ScratchDir d;
      ASSERT_FALSE(d.path().empty());
      const fs::path temp = d / ".out.tmp", target = d / "target";
      if (p == Planted::link_to_file) put(target, "target");
      if (p == Planted::file)
        put(temp, "planted");
      else
        fs::create_symlink(target, temp);
      int status = 0;
      try {
        create_at((d / "out").string(), temp.string());
      } catch (const files::Error& e) {
        status = e.status();
      }
      EXPECT_TRUE(status == EEXIST || status == NC_EEXIST) << status;
      EXPECT_EQ(fs::exists(target), p == Planted::link_to_file);
      if (p == Planted::link_to_file) {
        EXPECT_EQ(contents(target), "target");
      }
      if (p == Planted::file) {
        EXPECT_EQ(contents(temp), "planted");
      }
      EXPECT_FALSE(fs::exists(d / "out"));
    }
  }
}

// Two writers of one final name at once work in distinct temporaries; the
// last commit wins, with its whole file.
TEST(AtomicFile, TwoWritersOfOneNameLastCommitWins) {
  const std::string chunk_a(1 << 16, 'a'), chunk_b(1 << 16, 'b');
  for (const bool a_last : {true, false}) {
    SCOPED_TRACE(a_last ? "a commits last" : "b commits last");
    ScratchDir d;
    ASSERT_FALSE(d.path().empty());
    const std::string final_path = (d / "out").string();
    auto a = files::AtomicFile::create(final_path);
    auto b = files::AtomicFile::create(final_path);
    EXPECT_NE(a.temp_path(), b.temp_path());
    for (int i = 0; i < 16; ++i) {
      a.write(chunk_a);
      b.write(chunk_b);
    }
    if (a_last) {
      b.commit();
      a.commit();
    } else {
      a.commit();
      b.commit();
    }
    std::string want;
    for (int i = 0; i < 16; ++i) want += a_last ? chunk_a : chunk_b;
    EXPECT_TRUE(contents(final_path) == want);
    EXPECT_EQ(listing(d.path()), std::set<std::string>{"out"});
  }
}

// A moved-from file owns nothing; the moved-to one commits the temporary.
TEST(AtomicFile, MoveHandsOverTheTemporary) {
  ScratchDir d;
  ASSERT_FALSE(d.path().empty());
  auto a = files::AtomicFile::create((d / "out").string());
  a.write("x");
  files::AtomicFile b = std::move(a);
  EXPECT_EQ(a.fd(), -1);
  { files::AtomicFile gone = std::move(a); }  // owns nothing: removes nothing
  EXPECT_TRUE(fs::exists(b.temp_path()));
  b.commit();
  EXPECT_EQ(contents(d / "out"), "x");
  EXPECT_EQ(listing(d.path()), std::set<std::string>{"out"});
}

// A directory that cannot hold the file reports the system's errno; a
// directory at the final name makes the rename fail and stays as it was.
// Root ignores permissions, so the faults are of the path, not of the mode.
TEST(Writers, FailuresReportTheirErrnoAndLeaveNoTemporary) {
  struct Case {
    const char* name;
    const char* final_name;
    int err;
  };
  const Case cases[] = {
      {"missing directory", "missing/out", ENOENT},
      {"directory is a file", "file/out", ENOTDIR},
      {"final name is a directory", "dir", EISDIR},
  };
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      ScratchDir d;
      ASSERT_FALSE(d.path().empty());
      put(d / "file", "file");
      fs::create_directory(d / "dir");
      put(d / "dir" / "inside", "inside");
      const std::set<std::string> before = listing(d.path());
      int status = 0;
      try {
        w.write((d / c.final_name).string(), "a\n", true);
      } catch (const files::Error& e) {
        status = e.status();
      }
      EXPECT_EQ(status, c.err) << nc_strerror(status);
      EXPECT_EQ(listing(d.path()), before);
      EXPECT_EQ(contents(d / "file"), "file");
      EXPECT_EQ(contents(d / "dir" / "inside"), "inside");
    }
  }
}

// A write that the system refuses (here the file size limit, EFBIG) is
// reported by the writer, and the old file stays.
TEST(Writers, RefusedWriteIsReportedAndTheOldFileStays) {
  const std::vector<const Writer*> streamed = {&writers[0], &writers[1]};
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "0123456789,0123456789\n";
  for (const Writer* w : streamed) {
    SCOPED_TRACE(w->name);
    ScratchDir d;
    ASSERT_FALSE(d.path().empty());
    put(d / "out", "old");
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int status = 0;
    try {
      w->write((d / "out").string(), big, true);
    } catch (const files::Error& e) {
      status = e.status();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(status, EFBIG);
    EXPECT_EQ(contents(d / "out"), "old");
    EXPECT_EQ(listing(d.path()), std::set<std::string>{"out"});
  }
  signal(SIGXFSZ, old_handler);
}

// A netCDF call that fails, through the seam in nc_fail.c, is reported with
// its status; the old file stays and no temporary is left.
TEST(NcFile, FailedLibraryCallIsReportedAndTheOldFileStays) {
  for (const char* rule : {"nc_create=-68", "nc_close=-68"}) {
    SCOPED_TRACE(rule);
    ScratchDir d;
    ASSERT_FALSE(d.path().empty());
    put(d / "out.nc", "old");
    setenv("VORTANE_NC_FAIL", rule, 1);
    int status = 0;
    try {
      writers[2].write((d / "out.nc").string(), "new", true);
    } catch (const files::Error& e) {
      status = e.status();
    }
    unsetenv("VORTANE_NC_FAIL");
    EXPECT_EQ(status, NC_EIO);
    EXPECT_EQ(contents(d / "out.nc"), "old");
    EXPECT_EQ(listing(d.path()), std::set<std::string>{"out.nc"});
  }
}

// A new file that may replace nothing: it takes the first free of its names,
// and whatever is at the others (a file, a link, a dangling link) stays as it
// was; with every name taken, nothing is published and no temporary is left.
TEST(NcFile, CommitFreeTakesTheFirstFreeNameAndReplacesNothing) {
  struct Case {
    const char* what;
    std::vector<Before> taken;  // what sits at the first names
    int chosen;                 // the index of the name taken, -1 for none
  };
  const Case cases[] = {
      {"all free", {}, 0},
      {"a file at the first", {Before::old_file}, 1},
      {"a link, then a dangling link", {Before::link_to_file, Before::dangling_link}, 2},
      {"every name taken", {Before::old_file, Before::dangling_link, Before::old_file}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    ASSERT_FALSE(d.path().empty());
    put(d / "victim", "the victim's");
    const std::vector<std::string> names = {(d / "a.nc").string(), (d / "b.nc").string(),
                                            (d / "c.nc").string()};
    for (std::size_t k = 0; k < c.taken.size(); ++k) {
      if (c.taken[k] == Before::old_file) put(names[k], "old " + std::to_string(k));
      if (c.taken[k] == Before::link_to_file) fs::create_symlink(d / "victim", names[k]);
      if (c.taken[k] == Before::dangling_link) fs::create_symlink(d / "absent", names[k]);
    }
    const std::set<std::string> before = listing(d.path());
    std::string got;
    int status = 0;
    try {
      auto f = files::NcFile::create(names[0]);
      files::check(nc_put_att_text(f.id(), NC_GLOBAL, "title", 3, "new"));
      got = f.commit_free(names);
    } catch (const files::Error& e) {
      status = e.status();
    }
    for (std::size_t k = 0; k < c.taken.size(); ++k) {
      if (c.taken[k] == Before::old_file) {
        EXPECT_EQ(contents(names[k]), "old " + std::to_string(k));
      } else {
        EXPECT_TRUE(fs::is_symlink(names[k])) << names[k];
      }
    }
    EXPECT_EQ(contents(d / "victim"), "the victim's");
    EXPECT_FALSE(fs::exists(d / "absent"));
    std::set<std::string> after = before;
    if (c.chosen >= 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(got, names[std::size_t(c.chosen)]);
      EXPECT_EQ(nc_title(got), "new");
      after.insert(fs::path(got).filename().string());
    } else {
      EXPECT_EQ(status, EEXIST);
    }
    EXPECT_EQ(listing(d.path()), after);
  }
}

// An input is judged on its open descriptor and read through name(), the
// same file whatever its path names afterwards.
TEST(Input, JudgedOnTheDescriptorAndReadThroughIt) {
  ScratchDir d;
  ASSERT_FALSE(d.path().empty());
  put(d / "in", "the input");
  fs::create_symlink(d / "in", d / "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory(d / "dir");
  struct Case {
    const char* name;
    int error;
    bool regular;
  };
  const Case cases[] = {{"in", 0, true},    {"link", 0, true},       {"fifo", 0, false},
                        {"dir", 0, false},  {"absent", ENOENT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const files::Input in = files::Input::open((d / c.name).string());
    EXPECT_EQ(in.error(), c.error);
    EXPECT_EQ(in.regular(), c.regular);
    EXPECT_EQ(in.path(), (d / c.name).string());
  }
  // The name given another file after the open: name() still reads the
  // first, and removed() tells when it has lost its last name.
  files::Input in = files::Input::open((d / "in").string());
  ASSERT_TRUE(in.regular());
  fs::rename(d / "in", d / "kept");
  put(d / "in", "another file");
  EXPECT_EQ(contents(in.name()), "the input");
  EXPECT_FALSE(in.removed());
  fs::remove(d / "kept");
  EXPECT_TRUE(in.removed());
  EXPECT_EQ(contents(in.name()), "the input");
  files::Input moved = std::move(in);
  EXPECT_EQ(contents(moved.name()), "the input");
}

// ---- parallel netCDF-4 -------------------------------------------------------

constexpr int rows = 3, cols = 5;  // of each rank's slab

// data(y, x) = y·cols + x over y = rows·nproc, each rank writing its rows.
void write_slabs(files::NcFile& f) {
  const int rank = world_rank(), nproc = world_size();
  int y = 0, x = 0, v = 0;
  files::check(nc_def_dim(f.id(), "y", static_cast<size_t>(rows * nproc), &y));
  files::check(nc_def_dim(f.id(), "x", cols, &x));
  const int dims[2] = {y, x};
  files::check(nc_def_var(f.id(), "data", NC_INT, 2, dims, &v));
  files::check(nc_enddef(f.id()));
  files::check(nc_var_par_access(f.id(), v, NC_COLLECTIVE));
  std::vector<int> slab(rows * cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) slab[i * cols + j] = (rank * rows + i) * cols + j;
  const size_t start[2] = {static_cast<size_t>(rank * rows), 0}, count[2] = {rows, cols};
  files::check(nc_put_vara_int(f.id(), v, start, count, slab.data()));
  f.sync();
}

// On the root, through the serial library: is the whole field at path, in
// netCDF-4 format?
bool whole_field_at(const fs::path& path) {
  int ncid = -1, v = -1, format = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return false;
  std::vector<int> all(static_cast<size_t>(rows * world_size() * cols), -1);
  const bool read = nc_inq_format(ncid, &format) == NC_NOERR &&
                    nc_inq_varid(ncid, "data", &v) == NC_NOERR &&
                    nc_get_var_int(ncid, v, all.data()) == NC_NOERR;
  nc_close(ncid);
  bool ok = read && format == NC_FORMAT_NETCDF4;
  for (size_t k = 0; k < all.size(); ++k) ok = ok && all[k] == static_cast<int>(k);
  return ok;
}

TEST(NcFileParallel, SlabsWrittenTogetherCommitWholeOrNotAtAll) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    ScratchDir d(MPI_COMM_WORLD);
    const bool root = world_rank() == 0;
    const fs::path final_path = d / "series.nc";
    if (root) put(final_path, "old");
    MPI_Barrier(MPI_COMM_WORLD);
    bool ok = true;
    try {
      auto f = files::NcFile::create_parallel(final_path.string(), MPI_COMM_WORLD);
      write_slabs(f);
      if (commit) f.commit();
    } catch (const files::Error& e) {
      ADD_FAILURE() << e.what();
      ok = false;
    }
    if (root) {
      ok = ok && listing(d.path()) == std::set<std::string>{"series.nc"};
      ok = ok && (commit ? whole_field_at(final_path) : contents(final_path) == "old");
    }
    EXPECT_TRUE(mpi_test::all_ranks(ok));
  }
}

// The committed file read back by every rank, each its own slab.
TEST(NcFileParallel, OpenParallelReadGivesEachRankItsSlab) {
  ScratchDir d(MPI_COMM_WORLD);
  const fs::path path = d / "series.nc";
  bool ok = true;
  try {
    {
      auto f = files::NcFile::create_parallel(path.string(), MPI_COMM_WORLD);
      write_slabs(f);
      f.commit();
    }
    auto f = files::NcFile::open_parallel_read(path.string(), MPI_COMM_WORLD);
    int v = -1;
    files::check(nc_inq_varid(f.id(), "data", &v));
    std::vector<int> slab(rows * cols, -1);
    const int rank = world_rank();
    const size_t start[2] = {static_cast<size_t>(rank * rows), 0}, count[2] = {rows, cols};
    files::check(nc_get_vara_int(f.id(), v, start, count, slab.data()));
    for (int k = 0; k < rows * cols; ++k) ok = ok && slab[k] == rank * rows * cols + k;
    f.commit();
  } catch (const files::Error& e) {
    ADD_FAILURE() << e.what();
    ok = false;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Failures agreed on by every rank: a create in a missing directory, and a
// rename that the root cannot do, over a directory at the final name.
TEST(NcFileParallel, FailureIsReportedAlikeOnEveryRank) {
  struct Case {
    const char* name;
    const char* final_name;
    bool fails_at_commit;
  };
  const Case cases[] = {{"missing directory", "missing/series.nc", false},
                        {"final name is a directory", "dir", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d(MPI_COMM_WORLD);
    const bool root = world_rank() == 0;
    if (root) {
      fs::create_directory(d / "dir");
      put(d / "dir" / "inside", "inside");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    int status = 0;
    bool reached_commit = false;
    try {
      auto f = files::NcFile::create_parallel((d / c.final_name).string(), MPI_COMM_WORLD);
      write_slabs(f);
      reached_commit = true;
      f.commit();
    } catch (const files::Error& e) {
      status = e.status();
    }
    int lo = status, hi = status;
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    bool ok = status != 0 && lo == hi && reached_commit == c.fails_at_commit;
    if (c.fails_at_commit) ok = ok && status == EISDIR;
    if (root) {
      ok = ok && listing(d.path()) == std::set<std::string>{"dir"};
      ok = ok && listing(d / "dir") == std::set<std::string>{"inside"};
    }
    EXPECT_TRUE(mpi_test::all_ranks(ok)) << "status " << status << ": " << nc_strerror(status);
  }
}

// What the parallel create relies on: NC_NOCLOBBER over MPI-IO refuses a
// dangling link instead of creating its target.
TEST(NcFileParallel, NoClobberCreateRefusesADanglingLink) {
  ScratchDir d(MPI_COMM_WORLD);
  const fs::path link = d / ".series.nc.tmp", target = d / "target.nc";
  if (world_rank() == 0) fs::create_symlink(target, link);
  MPI_Barrier(MPI_COMM_WORLD);
  int ncid = -1;
  const int s =
      nc_create_par(link.c_str(), NC_NETCDF4 | NC_NOCLOBBER, MPI_COMM_WORLD, MPI_INFO_NULL, &ncid);
  if (s == NC_NOERR) nc_close(ncid);
  MPI_Barrier(MPI_COMM_WORLD);
  const bool ok = s != NC_NOERR && !fs::exists(target) && fs::is_symlink(link);
  EXPECT_TRUE(mpi_test::all_ranks(ok)) << "status " << s;
}

}  // namespace
