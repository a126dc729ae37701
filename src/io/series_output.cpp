// The series as an output: the netCDF-4 file of frames of the flow over
// time (series.hpp), every K steps (--output-every) or every T of model time
// (--output-dt), and at the end, published under its name when the loop
// ends.
#include <fmt/core.h>
#include <mpi.h>

#include "core/console.hpp"
#include "core/status.hpp"
#include "io/outputs.hpp"
#include "io/series.hpp"

namespace outputs {
namespace {

class Series final : public Handler {
 public:
  explicit Series(const Context& c)
      : s_(c.s),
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
  int open(run::Run& r) override {
    int st[2] = {0, 0};  // the status, and whether the file is continued
    if (rank_ == def::root) {
      const series::Owner o = series::owner_of(s_.output);
      std::string fault =
          ownership_fault(s_, continued_id_, "--output", s_.output, o.run_id, o.settings);
      if (fault.empty() && !s_.restart.empty() && !s_.overwrite && !o.run_id.empty()) {
        if (const std::string why = series::continuable(s_.output, r); !why.empty())
          fault = fmt::format("--output '{}' cannot be continued: {}; give another name, or "
                              "--overwrite to start it anew",
                              names::shown(s_.output), why);
        st[1] = 1;
      }
      if (!fault.empty()) {
        console::error("vortane: {}\n", fault);
        st[0] = status::usage;
      }
    }
    MPI_Bcast(st, 2, MPI_INT, def::root, MPI_COMM_WORLD);
    if (st[0] != 0) return st[0];
    bool ok = true;
    continued_ = st[1] != 0;
    w_ = series::start(r, history_, run_id_, st[1] != 0 ? s_.output : std::string(), &ok);
    return ok ? 0 : status::cantcreate;
  }

  // The first frame: the initial or the restored state; a continued
  // series has the restored state only at a frame step, as the run it
  // continues would have had.
  void initial(run::Run& r, bool) override {
    if (const bool at = cadence_.start(r.st.clock); !continued_ || at) w_->frame(r);
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  const Cadence* cadence() const override { return &cadence_; }

  bool write(run::Run& r) override {
    w_->frame(r);
    return true;
  }

  // The frame of the last step, then the file published, whether the run
  // ended, was stopped or blew up.
  int close(run::Run& r, Ending) override {
    const bool ok = w_->close(r);
    w_.reset();
    return ok ? 0 : status::ioerr;
  }

 private:
  const settings::Settings& s_;
  int rank_;
  std::string history_;
  const std::string& run_id_;
  const std::string& continued_id_;
  std::unique_ptr<series::Writer> w_;
  bool continued_ = false;
  Cadence cadence_;
};

}  // namespace

std::unique_ptr<Handler> series_output(const Context& c) {
  if (c.s.output.empty()) return nullptr;
  return std::make_unique<Series>(c);
}

}  // namespace outputs
