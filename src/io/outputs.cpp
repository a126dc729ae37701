#include "io/outputs.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "timestep/cfl.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {

long Cadence::passed(double t, double step) const {
  auto reached = [&](long k) { return at(k) - t <= cfl::slack(at(k), step); };
  // From the quotient, off by a step at most but for times that a real
  // cannot tell apart (bounded, so such a cadence cannot hang the loop).
  long k = long(std::clamp(std::floor(t / double(dt_)), 0.0, 0x1p52));
  for (int n = 0; n < 8 && reached(k + 1); ++n) ++k;
  for (int n = 0; n < 8 && k > 0 && !reached(k); ++n) --k;
  return k + 1;
}

bool Cadence::start(const timeline::Clock& c) {
  if (!in_time()) return every_ > 0 && c.tt % every_ == 0;
  if (c.tt == 0) {
    count_ = passed(double(c.time()), double(c.dt));
    return true;
  }
  // The time after the step before and that step's size, from the clock of
  // the current step size (the checkpoint's clock ends after a step, so step
  // tt - 1 is of that clock) or the one before it.
  const int k = c.tt - 1;
  const double before = k >= c.tt0 ? double(c.time_at(k)) : double(c.time()) - double(c.dt);
  const double size = k > c.tt0 || !(c.dt_before > 0) ? double(c.dt) : double(c.dt_before);
  const long prev = passed(before, size);
  count_ = std::max(prev, passed(double(c.time()), double(c.dt)));
  return count_ > prev;
}

bool Cadence::due(const timeline::Clock& c) {
  if (!in_time()) return every_ > 0 && c.tt % every_ == 0;
  const long n = passed(double(c.time()), double(c.dt));
  if (n <= count_) return false;
  count_ = n;
  return true;
}

double Cadence::next() const {
  return in_time() ? at(count_) : std::numeric_limits<double>::infinity();
}

bool Cadence::landed(const timeline::Clock& c) const {
  return in_time() && c.tt > 0 && count_ > 0 && double(c.time()) == at(count_ - 1);
}

std::vector<std::unique_ptr<Handler>> make_all(const Context& c) {
  // The checkpoint's directory is tried first, then the diagnostics file and
  // the series are made; the snapshots are written last, after the series is
  // published.
  using Maker = std::unique_ptr<Handler> (*)(const Context&);
  constexpr Maker makers[] = {
      checkpoint_output,
      diagnostics_output,
      series_output,
      shells_output,
      snapshot_output,
  };
  std::vector<std::unique_ptr<Handler>> all;
  for (Maker m : makers)
    if (std::unique_ptr<Handler> h = m(c)) all.push_back(std::move(h));
  return all;
}

std::string clash(const std::vector<std::unique_ptr<Handler>>& all, std::vector<File> extra) {
  std::vector<File> files = std::move(extra);
  for (const auto& h : all) h->files(files);
  // Stable, so files of one place stay in the order they were added, those of extra first.
  std::stable_sort(files.begin(), files.end(),
                   [](const File& a, const File& b) { return a.place < b.place; });
  std::vector<names::Output> outs;
  outs.reserve(files.size());
  for (File& f : files) outs.push_back(std::move(f.out));
  return names::clash(outs);
}

std::string settings_text(const settings::Table& t, const settings::Settings& s) {
  std::string text;
  for (const settings::Named& x : t.identity(s))
    text += (text.empty() ? "" : " ") + x.name + "=" + settings::text(x.value);
  for (const settings::Named& x : t.attributes(s, 0))
    if (x.name == "init" || x.name == "tracer_init") text += " " + x.name + "=" + settings::text(x.value);
  return text;
}

std::string ownership_fault(const settings::Table& t, const settings::Settings& s, const std::string& run_id,
                            const char* option, const std::string& path,
                            const std::string& owner_id, const std::string& owner_settings) {
  struct stat st {};
  if (s.overwrite || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::string shown = names::shown(path);
  if (!s.restart.empty()) {
    if (owner_id == run_id) return {};
    return fmt::format(
        "{} '{}' is {} run than the checkpoint {} continues: give another name, or --overwrite "
        "to start it anew",
        option, shown, owner_id.empty() ? "not known to be of the same" : "of another", s.restart);
  }
  if (owner_id.empty() || owner_settings == settings_text(t, s)) return {};
  return fmt::format(
      "{} '{}' is the file of another run, of other settings: continue that run with --restart, "
      "or give --overwrite or another name",
      option, shown);
}

std::string checkpoint_path(const settings::Settings& s) {
  return s.checkpoint.empty() ? std::string("checkpoint.nc") : s.checkpoint;
}

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
