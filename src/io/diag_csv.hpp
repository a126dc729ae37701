// The root's file of the run diagnostics: one CSV line of the measures of
// the flow (physics/diag.hpp) per diagnostic step.
#pragma once

#include <string>

#include "io/files.hpp"
#include "io/growing.hpp"
#include "physics/diag.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace diag {

// The root's diagnostics file: CSV, one header line of names with their units
// in brackets, then one line per sample. L and T are the model's units of
// length and time (the square has side 2π L, a step lasts dt T). The file
// grows under its name as the run goes on (growing::File): published at its
// first new line, each line flushed as it is written, so that `tail -f`
// follows it; a run that ends before that line leaves the older file as it
// was.
class Series {
 public:
  Series() = default;
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // The header of the series; with the budget columns inj, eps_drag and
  // eps_hyper appended when budget is set, then E_zonal when zonal is, then
  // dt when with_dt is, then theta<j>_var, theta<j>_chi, theta<j>_flux of
  // each of the tracers.
  static std::string header(bool budget = false, bool with_dt = false, bool zonal = false,
                            int tracers = 0);
  // Starts the series for path: the header, then kept (whole lines of a
  // file this one continues), owned by owner. False, with errno set, when
  // the file cannot be written.
  bool open(const std::string& path, bool budget = false, bool with_dt = false,
            const std::string& kept = {}, const growing::Owner& owner = {}, bool zonal = false,
            int tracers = 0);
  // A failed write is remembered and reported by close(). dt is written
  // only in a series opened with_dt.
  void write(int step, def::real time, const Sample& s, def::real dt = 0);
  // Puts the file on disk under its name; false when any write to it failed.
  bool close();

 private:
  growing::File f_;
  bool failed_ = false;
  bool budget_ = false;
  bool with_dt_ = false;
  bool zonal_ = false;
  int tracers_ = 0;
};

// The run's diagnostics series: the root's file, and the measurements that
// feed it.
class Recorder {
 public:
  Recorder(Diagnostics& d, int rank) : d_(d), rank_(rank) {}

  // Collective. The root creates path and writes the header and the kept
  // lines of a file it continues; one broadcast tells every process whether
  // that worked. On failure the root writes one line naming the file and the
  // reason to standard error, and every process returns false.
  bool start(const std::string& path, const std::string& kept = {},
             const growing::Owner& owner = {});

  // Collective: measures the spectral velocity after step `step` (0 for the
  // initial field) and the root appends the line of that step, with the
  // model time float(step)·dt of the progress line.
  void record(int step, def::real dt, const block::Block& uh, const block::Block& vh,
              const block::Block& ik, const block::Block& il);
  // The same at model time `time`, the clock's.
  void record_at(int step, def::real time, const block::Block& uh, const block::Block& vh,
                 const block::Block& ik, const block::Block& il);

  // The force and k² that the budget terms read (a run with Params::budget).
  void budget_fields(const BudgetFields& b) { b_ = b; }

  // The root closes the file; if a write failed it says so on standard error
  // and returns false (true on every other process). Not collective.
  bool stop();

 private:
  Diagnostics& d_;
  int rank_;
  Series series_;  // open on the root only
  std::string path_;
  BudgetFields b_;
};

}  // namespace diag

}  // namespace VORTANE_PRECISION
}  // namespace vortane
