// The series as an output: the netCDF-4 file of frames of the flow over
// time (series.hpp), every K steps (--output-every) and at the end, published
// under its name when the loop ends.
#include "core/status.hpp"
#include "io/outputs.hpp"
#include "io/series.hpp"

namespace outputs {
namespace {

class Series final : public Handler {
 public:
  explicit Series(const Context& c) : s_(c.s), history_(c.history) {}

  // Renamed over its name only at the end: apart from every file the run
  // reads too, and never a directory.
  void files(std::vector<File>& out) const override {
    out.push_back({Place::series, {"--output", s_.output, names::Use::published, ""}});
  }

  int open(run::Run& r) override {
    bool ok = true;
    w_ = series::start(r, history_, &ok);
    return ok ? 0 : status::cantcreate;
  }

  // The first frame: the initial or the restored state.
  void initial(run::Run& r, bool) override { w_->frame(r); }

  bool due(int tt) const override { return w_->due(tt); }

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
  std::string history_;
  std::unique_ptr<series::Writer> w_;
};

}  // namespace

std::unique_ptr<Handler> series_output(const Context& c) {
  if (c.s.output.empty()) return nullptr;
  return std::make_unique<Series>(c);
}

}  // namespace outputs
