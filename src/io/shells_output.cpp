// The shells as an output: the root's CSV file of E(k), Z(k) and the
// energy and enstrophy fluxes through each shell (physics/shells.hpp),
// every K steps (--shells-every) or every T of model time (--shells-dt),
// the initial field of a new run and the last step included: one row per
// step and shell, so that a long run can be watched as it goes. Like the
// diagnostics file it grows under its name, and a restart continues the
// file of its run as the diagnostics file is continued.
#include <fmt/format.h>
#include <mpi.h>

#include <optional>
#include <vector>

#include "core/console.hpp"
#include "core/status.hpp"
#include "io/growing.hpp"
#include "io/outputs.hpp"
#include "physics/shells.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {
namespace {

constexpr const char* header =
    "step [1],time [T],k [1/L],E [L^3/T^2],Z [L/T^2],Pi [L^2/T^3],Zflux [1/T^3]";

class ShellsOutput final : public Handler {
 public:
  explicit ShellsOutput(const Context& c)
      : s_(c.s),
        table_(c.table),
        rank_(c.rank),
        run_id_(c.run_id),
        continued_id_(c.continued_id),
        cadence_(c.s.shells_every, c.s.shells_dt) {}

  void files(std::vector<File>& out) const override {
    out.push_back({Place::shells, {"--shells", s_.shells, names::Use::written,
                                    "the shells file of the run"}});
  }

  int open(const View& r) override {
    sp_.emplace(r.transforms, r.coef);
    const bool at_start = cadence_.start(r.st.clock);
    int st = 0;
    if (rank_ == def::root) {
      const growing::Owner o = growing::owner_of(s_.shells);
      std::string fault =
          ownership_fault(table_, s_, continued_id_, "--shells", s_.shells, o.run_id, o.settings);
      std::string kept;
      if (fault.empty() && !s_.restart.empty() && !s_.overwrite && !o.run_id.empty()) {
        const growing::Kept k =
            growing::rows_up_to(growing::read_all(s_.shells), header,
                                at_start ? r.st.clock.tt : r.st.clock.tt - 1);
        if (!k.fault.empty())
          fault = fmt::format("--shells '{}' cannot be continued: {}; give another name, or "
                              "--overwrite to start it anew",
                              names::shown(s_.shells), k.fault);
        kept = k.rows;
      }
      if (!fault.empty()) {
        console::error("vortane: {}\n", fault);
        st = status::usage;
      } else {
        try {
          f_.open(s_.shells, std::string(header) + "\n" + kept, {run_id_, settings_text(table_, s_)});
        } catch (const files::Error& e) {
          console::error("vortane: cannot write the shells file '{}': {}\n",
                         names::shown(s_.shells), e.what());
          st = status::cantcreate;
        }
      }
      // A row: two numbers of the step and five of a shell, each at most
      // about 25 characters.
      text_.resize(std::size_t(sp_->kmax()) * 200 + 1);
    }
    MPI_Bcast(&st, 1, MPI_INT, def::root, MPI_COMM_WORLD);
    return st;
  }

  // A restored run's step is in the file of the run it continues.
  void initial(const View& r, bool restored) override {
    if (!restored) write(r);
  }

  bool due(const timeline::Clock& c) override { return cadence_.due(c); }
  bool due_last() const override { return true; }
  const Cadence* cadence() const override { return &cadence_; }

  bool write(const View& r) override {
    const shells::Shells& sh = sp_->measure(r.velocity().u, r.velocity().v);
    if (rank_ != def::root || failed_) return true;
    // Formatted into the buffer made at open: nothing allocated here.
    char* at = text_.data();
    char* const last = text_.data() + text_.size() - 1;
    const def::real time = def::real(r.st.clock.time());
    for (int k = 0; k < sp_->kmax(); ++k) {
      const std::size_t j = std::size_t(k);
      at = fmt::format_to_n(at, std::size_t(last - at), "{},{},{},{},{},{},{}\n", r.st.clock.tt,
                            time, k + 1, sh.e[j], sh.z[j], sh.pi[j], sh.zf[j])
               .out;
    }
    try {
      f_.line(std::string_view(text_.data(), std::size_t(at - text_.data())));
    } catch (const files::Error&) {
      failed_ = true;
    }
    return !failed_;
  }

  int close(const View&, Ending) override {
    if (rank_ != def::root) return 0;
    bool ok = !failed_;
    try {
      f_.close();
    } catch (const files::Error&) {
      ok = false;
    }
    if (!ok)
      console::error("vortane: writing the shells file '{}' failed\n", names::shown(s_.shells));
    return ok ? 0 : status::ioerr;
  }

 private:
  const settings::Settings& s_;
  settings::Table table_;
  int rank_;
  const std::string& run_id_;
  const std::string& continued_id_;
  std::optional<shells::Budget> sp_;
  growing::File f_;  // the root's
  std::vector<char> text_;
  bool failed_ = false;
  Cadence cadence_;
};

}  // namespace

std::unique_ptr<Handler> shells_output(const Context& c) {
  if (c.s.shells.empty()) return nullptr;
  return std::make_unique<ShellsOutput>(c);
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
