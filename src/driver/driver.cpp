#include "driver/driver.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/collective.hpp"
#include "core/console.hpp"
#include "core/hash.hpp"
#include "core/memory.hpp"
#include "core/status.hpp"
#include "core/stop.hpp"
#include "core/threads.hpp"
#include "core/watchdog.hpp"
#include "driver/options.hpp"
#include "driver/run.hpp"
#include "driver/selftest.hpp"
#include "io/checkpoint.hpp"
#include "io/initial_file.hpp"
#include "io/lock.hpp"
#include "io/outputs.hpp"
#include "io/paths.hpp"
#include "io/series.hpp"
#include "physics/guard.hpp"
#include "physics/init.hpp"
#include "physics/tracer.hpp"
#include "timestep/cfl.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace driver {
namespace {

constexpr const char* stars = "*****************************************************";

// Everything that only the root process writes (the banner, the progress
// lines, the time report, the answers, a message said once) goes through
// console::root_print and console::root_error: a failed write there is
// remembered, never an abort.
using console::root_error;
using console::root_print;
using settings::real_text;

int world_rank = 0;  // this process's rank in the world communicator, set once at MPI start

// The lowest rank on which bad holds, or -1 on every process when it holds
// nowhere. Collective: one reduction.
int first_rank(bool bad) {
  int mine = bad ? world_rank : INT_MAX, first = INT_MAX;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return first == INT_MAX ? -1 : first;
}

// Processor time of this process in seconds.
def::real cpu_seconds() { return def::real(std::clock()) / def::real(CLOCKS_PER_SEC); }

// 128 bits of a digest of text, as 32 hex digits: two lanes of splitmix64
// over its 8-byte words and its length. Not collective.
std::string digest(std::string_view text) {
  std::uint64_t h[2] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull};
  for (std::size_t at = 0; at < text.size(); at += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + at, std::min<std::size_t>(8, text.size() - at));
    for (std::uint64_t& x : h) x = hash::splitmix64(x ^ w) + 0x9E3779B97F4A7C15ull;
  }
  for (std::uint64_t& x : h) x = hash::splitmix64(x ^ text.size());
  return fmt::format("{:016x}{:016x}", h[0], h[1]);
}

// The files a run reads, each opened once by every process before any work
// and held open for the run's life; everything that reads one opens its
// name(), the file that was checked.
struct Inputs {
  files::Input init, tracer, restart;
};

// The id of the run, the same on every process: the one its restart file
// stores; for a new run (or a checkpoint of an older build, which holds
// none) a digest of what fixes its flow, the result settings and the
// initial field (the bytes of an --init file among them). The program being
// deterministic, two runs of one id write the same flow, so that a run done
// again replaces its files and a restart may continue either's. Collective:
// one broadcast.
std::string run_id(const settings::Settings& s, const Inputs& in) {
  std::string id;
  if (world_rank == def::root) {
    if (!s.restart.empty()) id = checkpoint::run_id(in.restart.name());
    if (id.empty()) {
      std::string what = outputs::settings_text(settings::table(), s) + '\0' + s.restart;
      // The bytes of the files the initial fields come from.
      auto append = [&what](const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        char buf[65536];
        for (std::size_t k; f != nullptr && (k = std::fread(buf, 1, sizeof buf, f)) > 0;)
          what.append(buf, k);
        if (f != nullptr) std::fclose(f);
      };
      // Through the file opened; where the run opens none (the tracer of a
      // restart), the regular file at the path, a FIFO not waited on.
      auto opened = [&append](const files::Input& i, const std::string& path) {
        if (!i.name().empty()) return append(i.name());
        if (const files::Input other = files::Input::open(path); other.regular())
          append(other.name());
      };
      if (s.init == settings::InitType::file && s.restart.empty()) opened(in.init, s.init_file);
      if (s.tracers > 0 && s.tracer_init != "zero" && s.tracer_init != "gaussian")
        opened(in.tracer, s.tracer_init);
      id = digest(what);
    }
  }
  collective::broadcast(id);
  return id;
}

// The wall clock of the run's progress: steps per second since the loop
// began and the expected end, for --progress eta.
class Pace {
 public:
  explicit Pace(int first) : first_(first), t0_(std::chrono::steady_clock::now()) {}

  // The line after the progress line of step tt, `steps` steps before the end.
  std::string line(int tt, double steps) const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double rate = wall > 0 ? double(tt - first_) / wall : 0;
    if (!(rate > 0)) return fmt::format(" Rate: - steps/s, ETA -\n");
    const double left = steps / rate;
    const std::time_t end =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
        std::time_t(left + 0.5);
    std::tm tm{};
    gmtime_r(&end, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const long s = long(left + 0.5);
    return fmt::format(" Rate: {:.4g} steps/s, ETA {} (in {}:{:02}:{:02})\n", rate, when,
                       s / 3600, s / 60 % 60, s % 60);
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  }

 private:
  int first_;
  std::chrono::steady_clock::time_point t0_;
};

// The steps left after the clock's latest: to --steps, or to the model time
// --until at the current step.
double steps_left(const settings::Settings& s, const timeline::Clock& c) {
  if (s.until > 0) return std::max(0.0, (double(s.until) - c.time()) / double(c.dt));
  return double(s.steps - c.tt);
}

// The root's options are the run's options. Every process has parsed its
// own; a usage error on any of them, or any process whose settings (or
// request for an answer or the self-test) differ from the root's, ends the
// run on every process with status 64 and one line from the first such
// process. Returns -1 to go on, or the status to end with (0 after the
// root's answer). Collective: two reductions and one broadcast of the
// root's canonical settings.
int agree(const options::Parsed& p, const settings::Settings& s) {
  using options::Parsed;
  if (const int bad = first_rank(p.outcome == Parsed::error); bad >= 0) {
    if (world_rank == bad) console::err(p.text);
    return status::usage;
  }
  const std::string mine = p.outcome == Parsed::answer ? p.request + '\0'
                           : p.self_test              ? std::string("--self-test") + '\0'
                                                      : settings::canonical(s);
  std::string root = mine;
  collective::broadcast(root);
  if (const int bad = first_rank(mine != root); bad >= 0) {
    if (world_rank == bad) {
      const auto [here, there] = settings::first_difference(mine, root);
      console::error(
          "vortane: process {} was given other options than process {}: {} against {} (every "
          "process must be given the same)\n",
          world_rank, def::root, names::shown(here), names::shown(there));
    }
    return status::usage;
  }
  // A run in the other precision is the other build's from here on; it
  // reads the options again (an answer such as --print-config shows its
  // values in its own precision).
  if (p.outcome != Parsed::error && s.precision_double != def::double_precision)
    return other_precision;
  if (p.outcome == Parsed::answer) {
    root_print("{}", p.text);
    return 0;
  }
  return -1;
}

// vortane --self-test: the built-in physics checks on the launcher's
// processes, their table on the root; status 0 only when every case passes.
int self_test(int launched) {
  const std::vector<selftest::Result> results = selftest::run_all(launched, world_rank);
  root_print("Vortane self-test: {} processes, grid of {} points\n", launched,
             selftest::grid_size(launched));
  root_print("{:<50} {:>12} {:>12}  {}\n", "case", "error", "tolerance", "verdict");
  bool all = true;
  for (const selftest::Result& r : results) {
    const bool ok = r.error <= r.tolerance;  // a NaN error fails
    all = all && ok;
    root_print("{:<50} {:>12.3e} {:>12.3e}  {}\n", r.name, r.error, r.tolerance,
               ok ? "pass" : "FAIL");
  }
  root_print("Tolerances:\n");
  for (const selftest::Result& r : results) root_print("  {}: {}\n", r.name, r.basis);
  root_print("{}\n", all ? "self-test passed" : "self-test FAILED");
  return all ? 0 : status::failed;
}

// The process-count checks: the grid must divide into the processes the run
// is made for, and the launcher must have started that many. Every process
// says why it stops. Returns the status to end with, or -1.
int check_processes(const settings::Settings& s, int launched) {
  const int p = s.nproc == 0 ? launched : s.nproc;
  const char* wrong = nullptr;
  const bool square = s.nx == 0 && s.ny == 0;
  if (square && (s.n % launched != 0 || s.n % p != 0))
    wrong = "***Number of processors must divide evenly into n***";
  else if (!square && (s.points_x() % launched != 0 || s.points_x() % p != 0 ||
                       s.points_y() % launched != 0 || s.points_y() % p != 0))
    wrong = "***Number of processors must divide evenly into nx and ny***";
  else if (launched != p)
    wrong = "***block size is not correct***";
  if (wrong == nullptr) return -1;
  console::print("{}\n", wrong);
  return status::config;
}

// The outputs that the root locks for the run's life, each by a lock file
// beside it (lock::beside): every file of an output but the snapshots,
// which the run directory's lock covers.
std::vector<outputs::File> locked_outputs(
    const std::vector<std::unique_ptr<outputs::Handler>>& outs) {
  std::vector<outputs::File> files, locked;
  for (const auto& h : outs) h->files(files);
  for (outputs::File& f : files)
    if (f.place != outputs::Place::snapshots && !names::input(f.out.use))
      locked.push_back(std::move(f));
  return locked;
}

// Whether the run reads its initial field from a file (--init FILE in a new
// run; a restart takes the stored flow and only compares an --init FILE
// given again by name with the checkpoint's).
bool init_file(const settings::Settings& s) {
  return s.init == settings::InitType::file && s.restart.empty();
}

// Whether the run reads its initial tracer from a file (--tracer-init FILE
// in a new run; a restart takes the stored tracers).
bool tracer_file(const settings::Settings& s) {
  return s.tracers > 0 && s.restart.empty() && s.tracer_init != "zero" &&
         s.tracer_init != "gaussian";
}

// Every file the run reads or writes, apart from the others, before any
// work: the locks (the run directory's and each output's, which the run
// removes when it ends), the files it reads and those of every output. A
// clash is a usage error, said by the first process that finds it (each
// resolves the names in its own working directory). Returns the status or
// -1. Collective: one reduction.
int check_names(const settings::Settings& s,
                const std::vector<std::unique_ptr<outputs::Handler>>& outs) {
  using names::Use;
  std::vector<outputs::File> extra;
  extra.push_back({outputs::Place::lock, {"the lock of the run directory", lock::name,
                                          Use::written, "the lock of the run directory"}});
  for (const outputs::File& f : locked_outputs(outs)) {
    const std::string what = "the lock of " + f.out.what;
    extra.push_back(
        {outputs::Place::output_lock, {what, lock::beside(f.out.path), Use::written, what}});
  }
  if (!s.restart.empty())
    extra.push_back({outputs::Place::restart, {"--restart", s.restart, Use::restart,
                                               "the restart file of the run"}});
  if (s.init == settings::InitType::file)
    extra.push_back({outputs::Place::init, {"--init", s.init_file, Use::read,
                                            "the initial field of the run"}});
  if (tracer_file(s))
    extra.push_back({outputs::Place::init, {"--tracer-init", s.tracer_init, Use::read,
                                            "the initial tracer of the run"}});
  const std::string clash = outputs::clash(outs, std::move(extra));
  const int bad = first_rank(!clash.empty());
  if (world_rank == bad) console::error("vortane: {} (see --help)\n", clash);
  return bad < 0 ? -1 : status::usage;
}

// Every output that is not a snapshot, checked by paths:: on every process
// (each in its own working directory) before any work: a name too long for
// its writer, a directory that is missing, a file in the way that is not a
// regular one. The snapshots keep the failure of their own, at the end,
// process by process. Returns the status or -1. Collective: one reduction.
int check_outputs(const std::vector<std::unique_ptr<outputs::Handler>>& outs) {
  std::vector<outputs::File> files;
  for (const auto& h : outs) h->files(files);
  std::string fault;
  for (const outputs::File& f : files) {
    if (!fault.empty()) break;
    if (f.place == outputs::Place::snapshots || names::input(f.out.use)) continue;
    // A series named as a directory is the usage error of the name check.
    std::error_code ec;
    if (f.place == outputs::Place::series && std::filesystem::is_directory(f.out.path, ec))
      continue;
    const bool serial =
        f.place == outputs::Place::diagnostics || f.place == outputs::Place::shells;
    const char* what = f.place == outputs::Place::diagnostics  ? "the diagnostics file"
                       : f.place == outputs::Place::shells    ? "the shells file"
                       : f.place == outputs::Place::checkpoint ? "the checkpoint"
                                                               : "the series";
    const paths::Writer w = serial ? paths::Writer::serial : paths::Writer::parallel;
    if (std::string why = paths::output_fault(f.out.path, w); !why.empty())
      fault = fmt::format("vortane: cannot write {} {}: {}\n", what, paths::quoted(f.out.path),
                          why);
  }
  const int bad = first_rank(!fault.empty());
  if (world_rank == bad) console::err(fault);
  return bad < 0 ? -1 : status::cantcreate;
}

// The files a run reads (--init, --tracer-init, --restart), each opened
// once into *in without waiting and refused unless regular, before any
// work: --init and --tracer-init with 64, --restart with 66. Every process
// opens its own; one whose file differs from the root's in size (the name
// given another file meanwhile) refuses the run too.
// Returns the status or -1. Collective: one broadcast per file, a
// reduction and a broadcast.
int check_inputs(const settings::Settings& s, Inputs* in) {
  struct Named {
    bool read;
    const std::string& path;
    files::Input* input;
    std::string option;  // as the message begins
    int status;
  };
  const Named all[] = {
      {init_file(s), s.init_file, &in->init, "--init:", status::usage},
      {tracer_file(s), s.tracer_init, &in->tracer, "--tracer-init:", status::usage},
      {!s.restart.empty(), s.restart, &in->restart, "--restart", status::restart},
  };
  std::string fault;
  int st = -1;
  for (const Named& f : all) {
    if (!f.read) continue;
    std::string why = paths::open_input(f.path, f.input);
    // The root's file, as every process must read it: of its size (a copy
    // on each node's own disk may differ in anything else).
    long long size = why.empty() ? (long long)f.input->status().st_size : -1;
    long long root = size;
    MPI_Bcast(&root, 1, MPI_LONG_LONG, def::root, MPI_COMM_WORLD);
    if (why.empty() && root >= 0 && size != root)
      why = fmt::format("not the file process {} opened under this name ({} bytes, not {}): it "
                        "changed while the run started",
                        def::root, size, root);
    if (!why.empty() && fault.empty()) {
      const std::string shown =
          f.status == status::restart ? paths::shown(f.path) : paths::quoted(f.path);
      fault = fmt::format("vortane: {} {}: {}\n", f.option, shown, why);
      st = f.status;
    }
  }
  const int bad = first_rank(!fault.empty());
  if (bad < 0) return -1;
  MPI_Bcast(&st, 1, MPI_INT, bad, MPI_COMM_WORLD);
  if (world_rank == bad) console::err(fault);
  return st;
}

// The line of an input that could not be read because it lost its name
// after the run opened it, or empty.
std::string removed_fault(const char* option, const files::Input& in) {
  if (!in.removed()) return {};
  return fmt::format("{} {}: removed or replaced after the run opened it: this run stops "
                     "before any work",
                     option, paths::quoted(in.path()));
}

// An initial field from a file, checked before any work, on every process
// (each reads the file it opened); one that finds a fault says it, and
// every process ends. Returns the status or -1. Collective: one reduction.
int check_initial_file(const settings::Settings& s, const Inputs& in) {
  std::string fault;
  if (tracer_file(s))
    if (const std::string f = tracer::check_init(s.tracer_init, s.points_x(), s.points_y(),
                                                 in.tracer.name());
        !f.empty()) {
      const std::string gone = removed_fault("--tracer-init:", in.tracer);
      fault = gone.empty() ? f : gone;
    }
  if (fault.empty() && init_file(s))
    if (const std::string f = init::check_file(s.init_file, s.points_x(), s.points_y(),
                                               s.init_sign, in.init.name());
        !f.empty()) {
      const std::string gone = removed_fault("--init:", in.init);
      fault = gone.empty() ? "--init: " + f : gone;
    }
  const int bad = first_rank(!fault.empty());
  if (world_rank == bad) console::error("vortane: {}\n", fault);
  return bad < 0 ? -1 : status::usage;
}

// Why a lock file could not be taken, for a message: what stands at its
// name when that is not a regular file ("a symbolic link, not a regular
// file"), else the system's words.
std::string lock_fault(const std::string& path, int err) {
  struct stat st {};
  if ((err == ELOOP || err == EINVAL || err == EISDIR) && ::lstat(path.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode))
    return fmt::format("{}, not a regular file", paths::kind(st.st_mode));
  return std::strerror(err);
}

// Whether a lock that failed with err is none to take: a directory this
// process may not write in holds no file of a run of ours, and the run goes
// on unlocked to fail at its outputs there as in any unwritable directory.
bool unlockable(int err, const std::string& dir) {
  return (err == EACCES || err == EROFS) &&
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0;
}

// The root takes the lock of the run directory (the working directory, where
// every snapshot goes) and tells every process the outcome: -1 to go on, else
// the status to end with. Collective: one broadcast.
int take_lock(lock::RunLock& l) {
  int st = 0;
  if (world_rank == def::root) {
    const int err = l.take(".");
    if (unlockable(err, ".")) {
      // unlocked: see above
    } else if (err == EWOULDBLOCK) {
      st = status::usage;
      root_error(
          "vortane: another run is writing in this directory ({} is locked): this one stops "
          "before any work\n",
          lock::name);
    } else if (err != 0) {
      st = status::cantcreate;
      root_error("vortane: cannot lock the run directory with {}: {}\n", lock::name,
                 lock_fault(lock::name, err));
    }
  }
  MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return st != 0 ? st : -1;
}

// The root's locks beside each output the run names outside its snapshots
// (the diagnostics file, the checkpoint, the series), so that a second run
// naming one of them, from any directory, is refused; held for the run's
// life, as the run directory's lock. Anything but a regular file at a
// lock's name (a link, a FIFO) is refused like the run directory's: a run
// that went on unlocked there could be joined by a second one. Returns -1
// to go on, else the status to end with; the root says why. Collective:
// one broadcast.
int take_output_locks(const std::vector<std::unique_ptr<outputs::Handler>>& outs,
                      std::vector<std::unique_ptr<lock::RunLock>>& held) {
  int st = 0;
  if (world_rank == def::root) {
    for (const outputs::File& f : locked_outputs(outs)) {
      auto l = std::make_unique<lock::RunLock>();
      const std::string at = lock::beside(f.out.path);
      const int err = l->take_at(at);
      if (err == 0) {
        held.push_back(std::move(l));
        continue;
      }
      const std::string dir = std::filesystem::path(at).parent_path().string();
      if (unlockable(err, dir.empty() ? "." : dir)) continue;
      if (err == EWOULDBLOCK) {
        root_error("vortane: another run is writing {} ({} is locked): this one stops before any "
                   "work\n",
                   paths::quoted(f.out.path), paths::quoted(at));
        st = status::usage;
      } else {
        root_error("vortane: cannot lock {} with {}: {}\n", paths::quoted(f.out.path),
                   paths::quoted(at), lock_fault(at, err));
        st = status::cantcreate;
      }
      break;
    }
    if (st != 0) held.clear();
  }
  MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return st != 0 ? st : -1;
}

// The memory of the grid, before any block is allocated: the state, the
// coefficients, the forcing and the scratch of every operator come to about
// 48 complex blocks of nx·ny/P values (66 MiB of resident memory per process
// measured at 512² on 2 processes, the libraries included). Refused on every
// process with status 71 and one line from the first process short of
// memory. The stage arrays of a time scheme other than ab2-split come on
// top. Collective: one split, one reduction.
int check_memory(const settings::Settings& s, int launched) {
  // Passive tracers: their operator, factors and copy of v, and per tracer
  // its field and its history or stage tendencies.
  const double blocks =
      48 + scheme::facts(s.scheme).stage_blocks + (s.tracers > 0 ? 7 + 6 * s.tracers : 0);
  const double need =
      blocks * double(s.points_x()) * double(s.points_y()) / launched * sizeof(def::cplx);
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, world_rank, MPI_INFO_NULL, &node);
  int on_node = 1;
  MPI_Comm_size(node, &on_node);
  MPI_Comm_free(&node);
  const std::string why = memory::shortfall(need, on_node);
  const int bad = first_rank(!why.empty());
  if (world_rank == bad)
    console::error("vortane: out of memory: {}x{} on {} processes: {}; fewer points per process "
                   "(more processes or nodes) would fit\n",
                   s.points_x(), s.points_y(), launched, why);
  return bad >= 0 ? status::memory : -1;
}

// The two FFT plans of the run's transforms (and the shared slabs), made
// right after the run is built and destroyed once, when the scope ends:
// after the time report, before MPI ends, on every path out of run().
class Plans {
 public:
  Plans(fft::Transforms& t, settings::Exchange e) : t_(t) { t_.init_fftw_plans(e); }
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;
  ~Plans() { t_.dest_fftw_plans(); }

 private:
  fft::Transforms& t_;
};

// The restart file, read whole and checked before anything is written;
// *changes the settings --change takes from this run.
int restore(run::Run& r, const files::Input& from, std::string* changes) {
  const settings::Settings& s = r.s;
  if (s.restart.empty()) return -1;
  const checkpoint::Reading v = checkpoint::read(from, s, settings::table(), r.g, r.st);
  *changes = v.changes;
  if (v.fault != checkpoint::Fault::none) {
    if (v.fault == checkpoint::Fault::unusable && first_rank(from.removed()) >= 0) {
      root_error("vortane: --restart {}: removed or replaced after the run opened it: this run "
                 "stops before any work\n",
                 paths::shown(s.restart));
      return status::restart;
    }
    root_error("vortane: --restart {}: {}\n", s.restart, v.message);
    return v.fault == checkpoint::Fault::setting ? status::usage : status::restart;
  }
  // The restored state passes the blow-up guard before any step, every
  // stored block of it: a velocity, tracer or history of the scheme stored
  // non-finite would only spread into the run's results (a history reaches
  // the velocity at the first step).
  std::vector<guard::Part> parts;
  for (const state::Named& f : r.st.fields()) parts.push_back({f.name, &f.block});
  for (const state::Named& h : r.st.history()) parts.push_back({h.name, &h.block});
  if (const std::string bad = guard::non_finite(parts); !bad.empty()) {
    root_error("vortane: --restart {}: the stored flow of step {} is not finite ({}): the flow "
               "had blown up; no step is taken from it\n",
               paths::shown(s.restart), r.st.clock.tt, bad);
    return status::restart;
  }
  return -1;
}

// Every output's file, before any work: one that cannot be made ends the
// run here, on every process.
int open_outputs(run::Run& r, const std::vector<std::unique_ptr<outputs::Handler>>& outs) {
  for (const auto& h : outs)
    if (const int st = h->open(r.view()); st != 0) return st;
  return -1;
}

void banner(const settings::Settings& s, const grid::Grid& g) {
  root_print("{}\n", stars);
  root_print("* Vortane\n");
  root_print("* Written by the Vortane developers\n");
  root_print("* Version {} of {}\n", VORTANE_VERSION, options::version_date);
  root_print("{}\n", stars);
  root_print("{}", settings::banner(s, g.nproc));
  root_print("{}\n", stars);
}

// The initial state: random, into the spectral layout, shaped, projected;
// or the restored state, with the forcing made as for a new run. Then every
// output's first look at it.
void start(run::Run& r, const std::vector<std::unique_ptr<outputs::Handler>>& outs,
           const std::string& changes) {
  const bool restored = !r.s.restart.empty();
  if (!restored) {
    r.initial_field();
  } else {
    r.forcing_field();
    root_print(" Restart from {} at step {}, model time {}\n", r.s.restart, r.st.clock.tt,
               real_text(def::real(r.st.clock.time())));
    if (!changes.empty()) root_print(" Changed from the checkpoint: {}\n", changes);
  }
  for (const auto& h : outs) h->initial(r.view(), restored);
}

// How the time loop ended: after the last step (signal 0), stopped by a
// signal with or without what a stop keeps written, or by the blow-up guard.
struct LoopEnd {
  int signal = 0;
  bool stop_saved = false;  // every output's stop write done
  guard::Nonfinite blown;     // a non-finite field at step r.st.clock.tt
  double needed = 0;        // the step the flow asked for, below --dt-min; 0 for none
  bool ended() const { return blown.blown() || needed > 0; }
};

// The time loop: every step, then the outputs due at it that write before
// the guard (the samples of the series); the stop check, one reduction;
// and, on a progress step, after the last one, before any guarded write and
// before a stop, the blow-up guard: a field that is no longer finite stops
// the loop at once (its sample, NaN where the field is, in the series; no
// progress line; no checkpoint over an older, finite one). Then on the root
// the progress line every plot_freq steps (u[0] on the root is the zero
// mode, which the projection keeps at zero), and the guarded outputs due.
// When any process has been signalled, every process ends after this same
// step, each output writing what a stopped run keeps. A signal during a
// guarded write waits for that write and stops at its step; one after the
// last step lets the run finish. Each step done, with its writes, is
// progress for the watchdog.
LoopEnd time_loop(run::Run& r, const std::vector<std::unique_ptr<outputs::Handler>>& outs,
                  watchdog::Watchdog& dog) {
  const settings::Settings& s = r.s;
  LoopEnd end;
  const Pace pace(r.st.clock.tt);
  // The step from the flow (--cfl), or the one warning of a fixed step past
  // the scheme's limit.
  cfl::Controller control(s, r.eq, r.transforms);
  control.watch(r.st.clock, r.velocity().u, r.velocity().v);
  // The last step: --steps, or the first that reaches the model time --until.
  auto done = [&] { return r.st.clock.tt >= s.last_step() || cfl::reached(s, r.st.clock); };
  // With --cfl the step lands on the next output time in model time too.
  auto landing = [&] {
    cfl::Landing l;
    for (const auto& h : outs)
      if (const outputs::Cadence* k = h->cadence(); k != nullptr && k->in_time()) {
        l.next = std::min(l.next, k->next());
        l.landed = l.landed || k->landed(r.st.clock);
      }
    return l;
  };
  // Which outputs write after the step, asked once per step.
  std::vector<char> dues(outs.size());
  while (!done()) {
    if (control.control(r.st.clock, r.velocity().u, r.velocity().v, landing()) ==
        cfl::Controller::Step::too_small) {
      end.needed = control.needed();
      return end;
    }
    r.force.dt = r.st.clock.dt;  // a restored or changed step
    r.step();
    MPI_Barrier(MPI_COMM_WORLD);
    const int tt = r.st.clock.tt;
    const bool last = done();
    // The last step is written by every output that writes it, whatever
    // its cadence, once.
    for (std::size_t i = 0; i < outs.size(); ++i)
      dues[i] = outs[i]->due(r.st.clock) || (last && outs[i]->due_last());
    for (std::size_t i = 0; i < outs.size(); ++i)
      if (!outs[i]->guarded() && dues[i] != 0) outs[i]->write(r.view());
    int sig = stop::agreed();
    // A run to a model time says where it ended, whatever the cadence.
    const bool progress = tt % s.plot_freq == 0 || (last && s.until > 0);
    bool guarded_due = false;
    for (std::size_t i = 0; i < outs.size(); ++i)
      guarded_due = guarded_due || (outs[i]->guarded() && dues[i] != 0);
    if (progress || last || guarded_due || (sig != 0 && !last)) {
      end.blown = guard::check(r.velocity().u, r.velocity().v);
      if (end.blown.blown()) return end;
    }
    if (progress) {
      root_print(" Timestep # {:>5} Model time: {:>6} u: ({}, {})\n", tt, real_text(def::real(r.st.clock.time())),
                 real_text(r.velocity().u[0].real()), real_text(r.velocity().u[0].imag()));
      if (s.progress_eta) root_print("{}", pace.line(tt, steps_left(s, r.st.clock)));
      control.watch(r.st.clock, r.velocity().u, r.velocity().v);
    }
    if (guarded_due) {
      for (std::size_t i = 0; i < outs.size(); ++i)
        if (outs[i]->guarded() && dues[i] != 0) outs[i]->write(r.view());
      if (sig == 0) sig = stop::agreed();
    }
    dog.progressed(tt);
    if (sig != 0 && !last) {
      end.signal = sig;
      end.stop_saved = true;
      for (const auto& h : outs) end.stop_saved = h->stopping(r.view()) && end.stop_saved;
      return end;
    }
  }
  return end;
}

// Every output closed, in order, however the loop ended: the lowest status
// any of them asks for (a lost snapshot before a lost series), or 0.
int close_outputs(run::Run& r, const std::vector<std::unique_ptr<outputs::Handler>>& outs,
                  outputs::Ending e) {
  int worst = 0;
  for (const auto& h : outs)
    if (const int st = h->close(r.view(), e); st != 0 && (worst == 0 || st < worst)) worst = st;
  return worst;
}

// A blown-up field ends the run on every process, with the series of the
// steps so far published and nothing else written.
int blown_up(const run::Run& r, const guard::Nonfinite& v) {
  const int tt = r.st.clock.tt;
  root_error(
      "vortane: the flow blew up: {} not finite at step {}, model time {}; the run stops "
      "without writing its snapshots\n",
      v.fields(), tt, real_text(def::real(r.st.clock.time())));
  return status::blowup;
}

// A step chosen from the flow below --dt-min ends the run as a blow-up would:
// the series so far published, nothing else written.
int too_small(const run::Run& r, double needed) {
  root_error(
      "vortane: the flow needs a time step of {:.3g} at step {}, model time {}, below --dt-min "
      "{}; the run stops without writing its snapshots\n",
      needed, r.st.clock.tt, real_text(def::real(r.st.clock.time())), real_text(r.s.dt_min));
  return status::blowup;
}

// Stopped by a signal: the checkpoint instead of the snapshot.
int stopped(const run::Run& r, const std::vector<std::unique_ptr<outputs::Handler>>& outs,
            const LoopEnd& end, int closed) {
  std::string path = outputs::checkpoint_path(r.s);
  for (const auto& h : outs)
    if (std::string f = h->stop_file(); !f.empty()) path = std::move(f);
  if (end.stop_saved)
    root_print(" Stopped by {} after step {}: checkpoint written to {}\n", stop::name(end.signal),
               r.st.clock.tt, path);
  else
    root_print(" Stopped by {} after step {}: no checkpoint could be written\n",
               stop::name(end.signal), r.st.clock.tt);
  return end.stop_saved && closed == 0 ? status::stopped : status::ioerr;
}

}  // namespace

Session::Session(int& argc, char**& argv) {
  // Only the thread that started the process calls MPI; the others work
  // between the calls. The build of the other precision, called once the
  // settings ask for it, finds MPI started.
  int started = 0, provided = 0;
  MPI_Initialized(&started);
  if (started == 0) MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &launched_);
  world_rank = rank_;
  console::set_rank(rank_);
  // Line by line, so that progress reaches the launcher as it is made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The handlers again, now that MPI has made its own, unless a signal
  // has come already (a second SIGINT must still end the process).
  if (stop::received() == 0) stop::install();
}

int Session::end(int st) {
  console::flush();
  const console::Lost lost = console::lost();
  if (lost.out != 0 || lost.err != 0) {
    const std::string what = lost.out != 0 && lost.err != 0 ? "standard output and standard error"
                             : lost.out != 0                ? "standard output"
                                                            : "standard error";
    const std::string line = fmt::format("vortane: output to {} was lost: {}\n", what,
                                         std::strerror(lost.out != 0 ? lost.out : lost.err));
    if (lost.err == 0)
      console::err(line);
    else
      console::out(line);
    console::flush();
    if (st == 0) st = status::ioerr;
  }
  std::fflush(nullptr);
  MPI_Finalize();
  return st;
}

int read_settings(const Session& session, int argc, char** argv, settings::Settings& s) {
  const options::Parsed parsed = options::parse(argc, argv, s);
  if (const int st = agree(parsed, s); st >= 0 || st == other_precision) return st;
  if (parsed.self_test) return self_test(session.launched());
  return -1;
}

int run(const Session& session, const settings::Settings& s, int argc, char** argv) {
  const int launched = session.launched();
  // The run and its plans, made once every check has passed. Declared
  // first, they go last: the outputs, which use the run's blocks, before
  // the plans, the plans before the run.
  std::optional<run::Run> built;
  std::optional<Plans> plans;
  // 1. The outputs the settings ask for; every name the run reads or
  //    writes, apart from the others.
  //    The outputs hold the run's id by reference: it is made once the
  //    files it reads are known to be regular files.
  std::string id, continued;
  const std::vector<std::unique_ptr<outputs::Handler>> outs =
      outputs::make_all({s, settings::table(), launched, world_rank, series::command_line(argc, argv), id, continued});
  if (const int st = check_names(s, outs); st >= 0) return st;
  if (const int st = check_outputs(outs); st >= 0) return st;

  // 2. The process count, an initial field from a file; then the run
  //    directory's lock (a killed process leaves the lock file, but no lock
  //    on it), held until every process is done with its files.
  if (const int st = check_processes(s, launched); st >= 0) return st;
  Inputs in;
  if (const int st = check_inputs(s, &in); st >= 0) return st;
  if (const int st = check_initial_file(s, in); st >= 0) return st;
  id = continued = run_id(s, in);
  lock::RunLock dir_lock;
  if (const int st = take_lock(dir_lock); st >= 0) return st;
  std::vector<std::unique_ptr<lock::RunLock>> output_locks;
  if (const int st = take_output_locks(outs, output_locks); st >= 0) return st;

  // 3. The memory the grid needs; the threads of each process, the run on
  //    its grid, and its plans.
  if (const int st = check_memory(s, launched); st >= 0) return st;
  threads::set(s.threads);
  run::Run& r = built.emplace(s, grid::make(s.points_x(), s.points_y(), s.lx, s.ly, launched, world_rank));
  r.init_name = in.init.name();
  r.tracer_name = in.tracer.name();
  plans.emplace(r.transforms, s.exchange);
  // An explicit request that cannot be met is said, not dropped; the run
  // goes on with the all-to-all, which gives the same bits.
  if (s.exchange == settings::Exchange::shared && !r.transforms.shared_exchange())
    root_error("vortane: --exchange shared: {}; the transforms exchange by all-to-all\n",
               r.transforms.shared_refusal());

  // 4. The restart file; a stop that came during the start ends the run
  //    here, before any file is made; then every output's file.
  std::string changes;
  if (const int st = restore(r, in.restart, &changes); st >= 0) return st;
  // A run continued with changed settings is a branch of its own, from
  // this step on: its files are not those of the run it left.
  if (!changes.empty()) id = digest(id + '\0' + std::to_string(r.st.clock.tt) + '\0' + changes);
  if (const int sig = stop::agreed(); sig != 0) {
    root_print(" Stopped by {} before the first step: nothing written\n", stop::name(sig));
    return status::stopped;
  }
  if (const int st = open_outputs(r, outs); st >= 0) return st;

  // 5. Banner, and the start of the root's processor-time clock.
  banner(s, r.g);
  const def::real tstart = cpu_seconds();
  const Pace wall(0);

  // 6. The initial or restored state, the time loop, and every output
  //    closed however it ended; from the first write to the end of the
  //    run, a process that waits longer than --watchdog ends.
  watchdog::Watchdog dog(s.watchdog, r.st.clock.tt, world_rank, launched);
  start(r, outs, changes);
  const LoopEnd end = time_loop(r, outs, dog);
  const outputs::Ending how = end.ended()        ? outputs::Ending::failed
                              : end.signal != 0 ? outputs::Ending::stopped
                                                : outputs::Ending::finished;
  const int closed = close_outputs(r, outs, how);
  if (how == outputs::Ending::failed)
    return end.needed > 0 ? too_small(r, end.needed) : blown_up(r, end.blown);
  if (how == outputs::Ending::stopped) return stopped(r, outs, end, closed);

  // 7. Time report: the root's processor time from the end of the banner to
  //    the end of its own snapshot. Then every process is done with its
  //    file, and the directory is free again.
  root_print("***Total Elapsed Time***: {}\n", real_text(cpu_seconds() - tstart));
  if (s.progress_eta) root_print("***Total Wall Time***: {:.3f} s\n", wall.seconds());
  MPI_Barrier(MPI_COMM_WORLD);
  output_locks.clear();
  dir_lock.release();
  return closed;
}

int main_after_start(int argc, char** argv) {
  Session session(argc, argv);
  settings::Settings s;
  if (const int status = read_settings(session, argc, argv, s); status >= 0)
    return session.end(status);
  return session.end(run(session, s, argc, argv));
}

}  // namespace driver

}  // namespace VORTANE_PRECISION
}  // namespace vortane
