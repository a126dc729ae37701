// The checkpoint as an output: the state to restart from, every K steps or
// every T of model time and after the last (--checkpoint-every,
// --checkpoint-dt), and whenever a signal stops the run;
// the last --checkpoint-keep of them kept. A run that writes a checkpoint
// only when stopped, at the default name, writes it beside a checkpoint of
// another run's settings found there (stop_name, or the first of
// checkpoint-stopped-2.nc, -3, ... where nothing is), never over it nor
// over anything at those names.
#include <mpi.h>

#include <fmt/core.h>

#include <filesystem>

#include <unistd.h>

#include "core/console.hpp"
#include "core/status.hpp"
#include "io/checkpoint.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {
namespace {

class Checkpoint final : public Handler {
 public:
  explicit Checkpoint(const Context& c)
      : s_(c.s),
        table_(c.table),
        rank_(c.rank),
        path_(checkpoint_path(c.s)),
        run_id_(c.run_id),
        cadence_(c.s.checkpoint_every, c.s.checkpoint_dt) {}

  // Written even when none is asked for: a signal writes one, at path_ or
  // beside it; the older kept ones beside path_.
  void files(std::vector<File>& out) const override {
    out.push_back({Place::checkpoint, {"--checkpoint", path_, names::Use::checkpoint,
                                       "the checkpoint of the run"}});
    for (int k = 1; k < s_.checkpoint_keep; ++k)
      out.push_back({Place::checkpoint, {"--checkpoint-keep", files::kept_name(path_, k),
                                         names::Use::checkpoint, "a kept checkpoint of the run"}});
    if (stop_only())
      out.push_back({Place::checkpoint, {"the checkpoint of a stop", stop_name,
                                         names::Use::checkpoint,
                                         "the checkpoint of a stop"}});
  }

  // When checkpoints are asked for, their directory, by a temporary made
  // and removed there by the root. When only a stop writes one, at the
  // default name, whether that name already holds another run's checkpoint
  // (or any other file), which the stop then leaves alone.
  // Then what a killed run left beside the checkpoint (a temporary, whole
  // or not, or the second link of a kept row's shift) is removed, but the
  // file this run restarted from: this run holds the name's lock, so none
  // of it is a live run's.
  int open(const View& r) override {
    cadence_.start(r.st.clock);
    const int st = open_path();
    if (st == 0 && rank_ == def::root)
      for (const std::string& f : files::leftovers(path_))
        if (s_.restart.empty() || !files::same_file_path(f, s_.restart)) ::unlink(f.c_str());
    return st;
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  bool due_last() const override { return !stop_only_cadence(); }
  const Cadence* cadence() const override { return &cadence_; }

  // Never a non-finite field over an older, finite one.
  bool guarded() const override { return true; }

 private:
  int open_path() {
    if (stop_only()) {
      int beside = 0;
      if (rank_ == def::root) {
        std::error_code ec;
        beside = std::filesystem::exists(std::filesystem::symlink_status(path_, ec)) &&
                 !checkpoint::same_settings(path_, s_, table_);
      }
      MPI_Bcast(&beside, 1, MPI_INT, def::root, MPI_COMM_WORLD);
      if (beside != 0) {
        foreign_ = path_;
        path_ = stop_name;
      }
      return 0;
    }
    int ok = 1;
    if (rank_ == def::root) {
      try {
        // A directory in the way would fail the rename; a link is replaced.
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path_, ec)))
          throw files::Error(EISDIR, path_);
        files::AtomicFile::create(path_);  // removed again at once
      } catch (const files::Error& e) {
        console::error("vortane: cannot write the checkpoint '{}': {}\n", names::shown(path_),
                       e.what());
        ok = 0;
      }
    }
    MPI_Bcast(&ok, 1, MPI_INT, def::root, MPI_COMM_WORLD);
    return ok != 0 ? 0 : status::cantcreate;
  }

 public:

  // A failure is said once, on standard error, and the run goes on.
  bool write(const View& r) override {
    last_tt_ = r.st.clock.tt;
    try {
      if (foreign_.empty())
        checkpoint::write(path_, r.s, r.table, r.g, r.st, s_.checkpoint_keep, run_id_);
      else
        path_ = checkpoint::write_new(stop_names(), r.s, r.table, r.g, r.st, run_id_);
      last_ok_ = true;
    } catch (const files::Error& e) {
      console::root_error("vortane: the checkpoint of step {} could not be written: {}\n",
                          r.st.clock.tt, e.what());
      last_ok_ = false;
    }
    all_ok_ = all_ok_ && last_ok_;
    return last_ok_;
  }

  bool stopping(const View& r) override {
    return last_tt_ == r.st.clock.tt ? last_ok_ : write(r);
  }

  std::string stop_file() const override {
    if (foreign_.empty()) return path_;
    return fmt::format("{} ({} holds another run's checkpoint)", path_, foreign_);
  }

  // A finished run whose checkpoints were not all written ends with the I/O
  // status; a stopped run's status says whether its last one was.
  int close(const View&, Ending e) override {
    return e == Ending::finished && !all_ok_ ? status::ioerr : 0;
  }

 private:
  // Where a stop writes beside a checkpoint.nc of another run.
  static constexpr const char* stop_name = "checkpoint-stopped.nc";

  // The names a stop beside another run's checkpoint may take, in turn.
  static std::vector<std::string> stop_names() {
    std::vector<std::string> names{stop_name};
    for (int k = 2; k <= 99; ++k) names.push_back(fmt::format("checkpoint-stopped-{}.nc", k));
    return names;
  }

  // No cadence: only a signal writes a checkpoint.
  bool stop_only_cadence() const { return s_.checkpoint_every == 0 && s_.checkpoint_dt == 0; }
  // Only a signal writes a checkpoint, and at the default name.
  bool stop_only() const { return s_.checkpoint.empty() && stop_only_cadence(); }

  const settings::Settings& s_;
  settings::Table table_;
  int rank_;
  std::string path_;
  std::string foreign_;         // the default name, when it holds another run's file
  const std::string& run_id_;  // stored in every checkpoint
  int last_tt_ = -1;
  bool last_ok_ = true, all_ok_ = true;
  Cadence cadence_;
};

}  // namespace

std::unique_ptr<Handler> checkpoint_output(const Context& c) {
  return std::make_unique<Checkpoint>(c);
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
