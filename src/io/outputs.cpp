#include "io/outputs.hpp"

#include <algorithm>

namespace outputs {

std::vector<std::unique_ptr<Handler>> make_all(const Context& c) {
  // The checkpoint's directory is tried first, then the diagnostics file and
  // the series are made; the snapshots are written last, after the series is
  // published.
  using Maker = std::unique_ptr<Handler> (*)(const Context&);
  constexpr Maker makers[] = {
      checkpoint_output,
      diagnostics_output,
      series_output,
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
  std::stable_sort(files.begin(), files.end(),
                   [](const File& a, const File& b) { return a.place < b.place; });
  std::vector<names::Output> outs;
  outs.reserve(files.size());
  for (File& f : files) outs.push_back(std::move(f.out));
  return names::clash(outs);
}

std::string checkpoint_path(const settings::Settings& s) {
  return s.checkpoint.empty() ? std::string("checkpoint.nc") : s.checkpoint;
}

}  // namespace outputs
