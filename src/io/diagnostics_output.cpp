// The diagnostics series as an output: the root's CSV file of E, Z, the
// dissipation rate, the CFL number, ... every K steps (--diagnostics-every)
// or every T of model time (--diagnostics-dt), the initial field of a new
// run and the last step included. A restart continues the file of its run:
// its rows before the restored step kept, and the restored step's when the
// cadence wrote it (not when it was only the last step of a run), the later
// ones dropped, and a torn last row (a run killed, or its machine lost,
// while it was written) dropped too, with a line when it may be of a step
// kept: the file then lacks that row, which the restored state cannot give
// again (the white-noise forcing's injection is of the step's own draw). A
// continued file keeps the initial field its run began from, and its
// history gains the command line of each segment.
#include <optional>

#include <mpi.h>

#include "core/console.hpp"
#include "core/status.hpp"
#include "io/diag_csv.hpp"
#include "io/growing.hpp"
#include "io/outputs.hpp"
#include "io/series.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {
namespace {

class Diagnostics final : public Handler {
 public:
  explicit Diagnostics(const Context& c)
      : s_(c.s),
        table_(c.table),
        rank_(c.rank),
        command_(c.history),
        run_id_(c.run_id),
        continued_id_(c.continued_id),
        cadence_(c.s.diagnostics_every, c.s.diagnostics_dt) {}

  void files(std::vector<File>& out) const override {
    out.push_back({Place::diagnostics, {"--diagnostics", s_.diagnostics, names::Use::written,
                                        "the diagnostics file of the run"}});
  }

  int open(const View& r) override {
    diag::Params p = diag::params_of(s_, r.g.cfl_spacing(), r.cs2);
    p.varying_dt = s_.cfl > 0;
    p.tracers = r.tracers();
    p.kappa = s_.kappa();
    d_.emplace(r.transforms, p);
    rec_.emplace(*d_, rank_);
    diag::BudgetFields b{&r.force.fx, &r.force.fy, &r.coef.k2, {}};
    for (int j = 0; j < r.tracers(); ++j) b.theta.push_back(&r.tracer(j));
    rec_->budget_fields(b);
    const bool at_start = cadence_.start(r.st.clock);
    // The root decides whether the file there may be replaced or continued.
    int st = 0;
    std::string kept;
    growing::Owner mine{run_id_, settings_text(table_, s_), {}};
    if (rank_ == def::root) {
      const growing::Owner o = growing::owner_of(s_.diagnostics);
      std::string fault =
          ownership_fault(table_, s_, continued_id_, "--diagnostics", s_.diagnostics, o.run_id,
                          o.settings);
      if (fault.empty() && !s_.restart.empty() && !s_.overwrite && !o.run_id.empty()) {
        const growing::Kept k = growing::rows_up_to(
            growing::read_all(s_.diagnostics),
            diag::Series::header(d_->params().budget, d_->params().varying_dt,
                                 d_->params().zonal, d_->params().tracers),
            at_start ? r.st.clock.tt : r.st.clock.tt - 1);
        if (!k.fault.empty())
          fault = fmt::format("--diagnostics '{}' cannot be continued: {}; give another name, or "
                              "--overwrite to start it anew",
                              names::shown(s_.diagnostics), k.fault);
        kept = k.rows;
        if (k.fault.empty()) {
          if (k.torn)
            torn_ = fmt::format(
                " Dropped the torn last row of {} (step {}, {} of {} columns)\n",
                names::shown(s_.diagnostics),
                k.torn->step >= 0 ? std::to_string(k.torn->step) : std::string("unreadable"),
                k.torn->columns, k.torn->of);
          mine.settings = continued_settings(mine.settings, o.settings);
          mine.history = o.history;
        }
      }
      if (!fault.empty()) {
        console::error("vortane: {}\n", fault);
        st = status::usage;
      }
      if (!mine.history.empty()) mine.history += '\n';
      mine.history += series::stamped(command_);
    }
    MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
    if (st != 0) return st;
    return rec_->start(s_.diagnostics, kept, mine) ? 0 : status::cantcreate;
  }

  // A restored run's step is in the file of the run it continues.
  void initial(const View& r, bool restored) override {
    if (!torn_.empty()) console::print("{}", torn_);
    if (!restored) write(r);
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  bool due_last() const override { return true; }
  const Cadence* cadence() const override { return &cadence_; }

  bool write(const View& r) override {
    d_->set_dt(r.st.clock.dt);
    rec_->record_at(r.st.clock.tt, def::real(r.st.clock.time()), r.velocity().u, r.velocity().v, r.coef.ik, r.coef.il);
    return true;
  }

  int close(const View&, Ending) override { return rec_->stop() ? 0 : status::ioerr; }

 private:
  // The settings text of a continued file: this run's settings (changed
  // ones included), the initial fields those the file names, the ones its
  // run began from (a restart's own settings name none).
  static std::string continued_settings(const std::string& mine, const std::string& theirs) {
    auto tail = [](const std::string& t) {
      for (const char* name : {" tracer_init=", " init="})
        if (const std::size_t at = t.find(name); at != std::string::npos) return at;
      return t.size();
    };
    if (tail(theirs) == theirs.size()) return mine;
    return mine.substr(0, tail(mine)) + theirs.substr(tail(theirs));
  }

  const settings::Settings& s_;
  settings::Table table_;
  int rank_;
  std::string command_;  // this segment's command line
  const std::string& run_id_;
  const std::string& continued_id_;
  std::string torn_;     // the root's line on a torn row dropped, or empty
  std::optional<diag::Diagnostics> d_;
  std::optional<diag::Recorder> rec_;
  Cadence cadence_;
};

}  // namespace

std::unique_ptr<Handler> diagnostics_output(const Context& c) {
  if (c.s.diagnostics.empty()) return nullptr;
  return std::make_unique<Diagnostics>(c);
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
