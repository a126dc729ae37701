// The snapshots as an output: each process writes the vorticity of the
// final field, its own slab, to its own file projectNNN.nc (output.hpp),
// once, after the last step of a run that finished.
#include <fmt/core.h>

#include "core/status.hpp"
#include "io/output.hpp"
#include "io/outputs.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {
namespace {

class Snapshots final : public Handler {
 public:
  explicit Snapshots(const Context& c) : nproc_(c.nproc) {}

  void files(std::vector<File>& out) const override {
    for (int r = 0; r < nproc_; ++r) {
      const std::string what = fmt::format("the snapshot of process {}", r);
      out.push_back({Place::snapshots, {what, output::file_name(r), names::Use::written, what}});
    }
  }

  // The vorticity of the final field (natural physical layout), its real
  // parts to this process's file; a process whose file cannot be written
  // says so, the others still write theirs. A stopped or failed run
  // writes none.
  int close(const View& r, Ending e) override {
    if (e != Ending::finished) return 0;
    r.compute_vorticity();
    output::Snapshot snapshot(r.g);
    block::RealBlock re = grid::make_real_block(r.g);
    for (int i = 0; i < r.g.bs; ++i) re[i] = r.omega[i].real();
    return snapshot.write_own(re) != 0 ? status::snapshot : 0;
  }

 private:
  int nproc_;
};

}  // namespace

std::unique_ptr<Handler> snapshot_output(const Context& c) {
  return std::make_unique<Snapshots>(c);
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
