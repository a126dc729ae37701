// The diagnostics series as an output: the root's CSV file of E, Z, the
// dissipation rate, the CFL number, ... every K steps (--diagnostics-every)
// or every T of model time (--diagnostics-dt), the initial field of a new
// run and the last step included. A restart continues the file of its run:
// its rows before the restored step kept, and the restored step's when the
// cadence wrote it (not when it was only the last step of a run), the later
// ones dropped.
#include <optional>

#include <mpi.h>

#include "core/console.hpp"
#include "core/status.hpp"
#include "io/growing.hpp"
#include "io/outputs.hpp"
#include "physics/diag.hpp"

namespace outputs {
namespace {

class Diagnostics final : public Handler {
 public:
  explicit Diagnostics(const Context& c)
      : s_(c.s),
        rank_(c.rank),
        run_id_(c.run_id),
        continued_id_(c.continued_id),
        cadence_(c.s.diagnostics_every, c.s.diagnostics_dt) {}

  void files(std::vector<File>& out) const override {
    out.push_back({Place::diagnostics, {"--diagnostics", s_.diagnostics, names::Use::written,
                                        "the diagnostics file of the run"}});
  }

  int open(run::Run& r) override {
    diag::Params p = diag::params_of(s_, r.g.cfl_spacing(), r.ops.smagorinsky.cs2());
    p.varying_dt = s_.cfl > 0;
    p.tracers = r.st.tracers();
    p.kappa = s_.kappa();
    d_.emplace(r.transforms, p);
    rec_.emplace(*d_, rank_);
    diag::BudgetFields b{&r.force.fx, &r.force.fy, &r.coef.k2, {}};
    for (int j = 0; j < r.st.tracers(); ++j) b.theta.push_back(&r.st.tracer(j));
    rec_->budget_fields(b);
    const bool at_start = cadence_.start(r.st.clock);
    // The root decides whether the file there may be replaced or continued.
    int st = 0;
    std::string kept;
    if (rank_ == def::root) {
      const growing::Owner o = growing::owner_of(s_.diagnostics);
      std::string fault =
          ownership_fault(s_, continued_id_, "--diagnostics", s_.diagnostics, o.run_id,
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
      }
      if (!fault.empty()) {
        console::error("vortane: {}\n", fault);
        st = status::usage;
      }
    }
    MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
    if (st != 0) return st;
    return rec_->start(s_.diagnostics, kept, {run_id_, settings_text(s_)}) ? 0
                                                                          : status::cantcreate;
  }

  // A restored run's step is in the file of the run it continues.
  void initial(run::Run& r, bool restored) override {
    if (!restored) write(r);
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  bool due_last() const override { return true; }
  const Cadence* cadence() const override { return &cadence_; }

  bool write(run::Run& r) override {
    d_->set_dt(r.st.clock.dt);
    rec_->record_at(r.st.clock.tt, def::real(r.st.clock.time()), r.st.u, r.st.v, r.coef.ik, r.coef.il);
    return true;
  }

  int close(run::Run&, Ending) override { return rec_->stop() ? 0 : status::ioerr; }

 private:
  const settings::Settings& s_;
  int rank_;
  const std::string& run_id_;
  const std::string& continued_id_;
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
