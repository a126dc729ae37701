// The series as an output: the netCDF-4 file of frames of the flow over
// time (series.hpp), every K steps (--output-every) or every T of model time
// (--output-dt), and at the end, published under its name when the loop
// ends.
//
// A restart continues the series of its run from whichever file of it
// reaches furthest towards the restored step: the published series, or a
// temporary that a run killed before publishing left beside it (its frames
// synced before the kill, which include every frame before the checkpoint
// the restart reads). A series continued from a temporary says so in one
// line, and so does a temporary that cannot be read, left as it is. Once
// the continued series is published, the temporaries of its run are
// removed; the output's lock, held by this run, keeps any live run's apart.
#include <fmt/core.h>
#include <mpi.h>
#include <unistd.h>

#include "core/collective.hpp"
#include "core/console.hpp"
#include "core/status.hpp"
#include "io/outputs.hpp"
#include "io/series.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {
namespace {

class Series final : public Handler {
 public:
  explicit Series(const Context& c)
      : s_(c.s),
        table_(c.table),
        rank_(c.rank),
        history_(c.history),
        run_id_(c.run_id),
        continued_id_(c.continued_id),
        cadence_(c.s.output_every, c.s.output_dt) {}

  // Renamed over its name only at the end: apart from every file the run
  // reads too, and never a directory.
  void files(std::vector<File>& out) const override {
    out.push_back({Place::series, {"--output", s_.output, names::Use::published, ""}});
  }

  // The root decides whether the file there may be replaced or continued:
  // a restart continues the series of its own run.
  int open(const View& r) override {
    int st = 0;
    std::string from;  // the file continued, or empty
    if (rank_ == def::root) {
      const series::Owner o = series::owner_of(table_, s_.output);
      std::string fault =
          ownership_fault(table_, s_, continued_id_, "--output", s_.output, o.run_id, o.settings);
      const bool continuing = !s_.restart.empty() && !s_.overwrite;
      series::Source best;
      if (fault.empty() && continuing && !o.run_id.empty()) {
        if (const std::string why = series::continuable(s_.output, r); !why.empty())
          fault = fmt::format("--output '{}' cannot be continued: {}; give another name, or "
                              "--overwrite to start it anew",
                              names::shown(s_.output), why);
        best = series::source(s_.output, r.st.clock.tt);
        from = s_.output;
      }
      // The temporaries of this run that a kill left: the first frames of
      // its series when it was never published, or frames past the
      // published ones. Only a continued series takes them and, once
      // published, removes them (its frames past the restored step are
      // those the restart writes again); a new run leaves them be.
      if (fault.empty() && continuing)
        for (const std::string& t : files::leftovers(s_.output)) {
          if (!t.ends_with(".tmp")) continue;
          const series::Source src = series::source(t, r.st.clock.tt);
          // One a kill left unreadable is said, and left as it is.
          if (!src.fault.empty())
            said_ += fmt::format(" Left {} as it is: {}\n", names::shown(t), src.fault);
          if (src.run_id.empty() || (src.run_id != continued_id_ && src.run_id != run_id_))
            continue;
          stale_.push_back(t);
          if (src.last > best.last && series::continuable(t, r).empty()) {
            best = src;
            from = t;
          }
        }
      if (!from.empty() && from != s_.output)
        said_ += fmt::format(" Continued the series {} from {}, left by a killed run: its {} "
                                 "frames before step {}\n",
                                 names::shown(s_.output), names::shown(from), best.frames,
                                 r.st.clock.tt);
      if (!fault.empty()) {
        console::error("vortane: {}\n", fault);
        st = status::usage;
      }
    }
    MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
    if (st != 0) return st;
    collective::broadcast(from);
    bool ok = true;
    continued_ = !from.empty();
    w_ = series::start(r, history_, run_id_, from, &ok);
    return ok ? 0 : status::cantcreate;
  }

  // The first frame: the initial or the restored state; a continued
  // series has the restored state only at a frame step, as the run it
  // continues would have had.
  void initial(const View& r, bool) override {
    if (!said_.empty()) console::print("{}", said_);
    if (const bool at = cadence_.start(r.st.clock); !continued_ || at) w_->frame(r);
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  const Cadence* cadence() const override { return &cadence_; }

  bool write(const View& r) override {
    w_->frame(r);
    return true;
  }

  // The frame of the last step, then the file published, whether the run
  // ended, was stopped or blew up.
  int close(const View& r, Ending) override {
    const bool ok = w_->close(r);
    w_.reset();
    if (ok)
      for (const std::string& t : stale_) ::unlink(t.c_str());
    return ok ? 0 : status::ioerr;
  }

 private:
  const settings::Settings& s_;
  settings::Table table_;
  int rank_;
  std::string history_;
  const std::string& run_id_;
  const std::string& continued_id_;
  std::unique_ptr<series::Writer> w_;
  bool continued_ = false;
  std::vector<std::string> stale_;  // the root's: this run's temporaries left by a kill
  std::string said_;  // the root's lines on the temporaries read, or left unread
  Cadence cadence_;
};

}  // namespace

std::unique_ptr<Handler> series_output(const Context& c) {
  if (c.s.output.empty()) return nullptr;
  return std::make_unique<Series>(c);
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
