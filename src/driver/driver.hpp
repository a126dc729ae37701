// The driver: the one sequence every process runs, from MPI start to exit,
// in short named phases. main() starts the session, reads the settings and
// runs them; everything else is here.
#pragma once

#include "driver/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace driver {

// MPI for the life of the process: started with the threads funnelled
// through the main one, standard output line-buffered, the rank known to
// the console. end() is the one way out once MPI has started.
class Session {
 public:
  Session(int& argc, char**& argv);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Says any output to standard output or standard error that was lost (a
  // run that otherwise succeeded then ends with status::ioerr), ends MPI and
  // returns the status to exit with. Collective.
  int end(int status);

  int rank() const { return rank_; }
  int launched() const { return launched_; }  // the launcher's process count

 private:
  int rank_ = 0, launched_ = 0;
};

// What read_settings returns for settings of the other precision than this
// build's: main() hands the process to the double build.
inline constexpr int other_precision = -2;

// The settings of argv (and --config), the same on every process: -1 to go
// on with the run, other_precision when they ask for the other build, else
// the status to end with at once (after the answer to --help, --version or
// --print-config, the self-test, or a usage error said once). Collective.
int read_settings(const Session& session, int argc, char** argv, settings::Settings& s);

// The run of s: the checks before any work, the run directory's lock, the
// run built and started, the time loop with its outputs, and how it ended.
// Returns the run's exit status. Collective.
int run(const Session& session, const settings::Settings& s, int argc, char** argv);

// The whole of main() from the settings on, MPI started: the single build's
// main() calls the double build's, vortane::dp::driver::main_after_start,
// once the settings ask for double; its session ends MPI. Returns the exit
// status.
int main_after_start(int argc, char** argv);

}  // namespace driver


}  // namespace VORTANE_PRECISION
}  // namespace vortane
