// The series: one self-describing netCDF-4 file of the flow over time, in
// the CF conventions (CF-1.8), written by every process together over MPI-IO,
// each process its own slab of rows of every frame.
//
// Layout: dimensions time (unlimited), y, x; coordinate variables x(x), y(y)
// (the grid points 2π·i/n) and time(time) (the model time step·dt); step(time)
// the step of each frame (and dt(time) its size, in a run with --cfl);
// vorticity(time, y, x) and, if asked for, u and v
// (time, y, x), the zonal mean of u, u_zonal(time, y), and the tracers theta0, theta1, ...
// (time, y, x), one frame per chunk (deflated if asked for, and then one
// process's slab of a frame per chunk, so that every process compresses its
// own). The global attributes hold every setting of the run, the version and
// the command line.
//
// The file is written under its unique temporary name (files::NcFile), each
// frame synced to disk when written, and appears under its name at close():
// a run killed before that leaves the temporary, a valid netCDF-4 file with
// every frame synced before the kill.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "io/files.hpp"
#include "io/view.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace series {

// The command line as one text, arguments separated by blanks, an argument
// that holds a blank or a quote put in single quotes.
std::string command_line(int argc, char** argv);

// A line of a file's history: "YYYY-MM-DDTHH:MM:SSZ: " and the command
// line, stamped now in UTC. Not collective.
std::string stamped(const std::string& command);

// The writer of a run's series: the file and a frame buffer, made once. Not
// re-entrant. Every call is collective.
class Writer {
 public:
  // Creates the temporary of r.s.output and defines the whole layout, writes
  // the coordinates. history is the command line; the root's text and time
  // stamp are used on every rank. Throws files::Error on every rank.
  // With `from` (the series of the run this restarted one continues, or a
  // temporary of it a kill left), its leading frames before the restored
  // step are copied first (a frame of that step is written again from the
  // restored state), and its attributes init and tracer_init (the initial
  // fields the run began from) and history (a line for each segment) are
  // kept, this run's line added to the history.
  Writer(const outputs::View& r, const std::string& history, const std::string& run_id,
         const std::string& from = {});
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends the frame of r's current state (after step r.st.clock.tt) and syncs
  // the file: the vorticity from r.compute_vorticity() (so r.omega is
  // overwritten), then the velocity if asked for, the time, the step. A
  // failure on any process abandons the series on every process: the root
  // says so on standard error, the temporary is removed and later calls do
  // nothing.
  void frame(const outputs::View& r);

  // Appends the frame of the current step unless it is the latest frame,
  // then publishes the file under its name. A run that stops early calls it
  // too and leaves a file of the frames so far. False when the series was
  // abandoned or cannot be published (the root has said why); the writer
  // holds no file afterwards.
  bool close(const outputs::View& r);

 private:
  void fail(const std::string& why);
  // The frames before the restored step of the series `from`. Collective.
  void copy_frames(const std::string& from, const outputs::View& r);

  std::unique_ptr<files::NcFile> file_;  // null once closed or abandoned
  std::string name_;
  int rank_, frames_ = 0, last_step_ = -1;
  bool vorticity_, velocity_, zonal_;
  int vorticity_id_ = -1, u_id_ = -1, v_id_ = -1, time_id_ = -1, step_id_ = -1;
  int zonal_id_ = -1;
  int dt_id_ = -1;  // the step size of each frame, with --cfl only
  std::vector<int> tracer_ids_;  // theta0, theta1, ... with --output-fields tracer
  block::RealBlock buf_;               // one slab of one field, natural physical layout
  std::unique_ptr<block::Block> vel_;  // a velocity component in physical space
  std::vector<double> zsum_;           // Σ_x u(x, y) of this process's columns, then of all
  std::vector<def::real> zonal_buf_;   // the zonal mean ū(y) of one frame
};

// The writer of r's series, or null when r.s asks for none. When the file
// cannot be made, the root writes one line naming it and the reason to
// standard error and *ok is false on every process. Collective.
std::unique_ptr<Writer> start(const outputs::View& r, const std::string& history,
                              const std::string& run_id, const std::string& from, bool* ok);

// Whose series the file at path is: its run id and its result settings as
// outputs::settings_text() gives them; empty when it says none or is no
// series. Read by this process alone.
struct Owner {
  std::string run_id, settings;
};
Owner owner_of(const settings::Table& t, const std::string& path);

// A file whose frames a restart at step tt may continue: the published
// series, or a temporary that a killed run left beside it (every frame it
// synced before the kill is there). Its run id, and its leading frames
// before tt whose steps are set and increase: how many, and the step of
// the last (-1 for none). When it cannot be read, empty but for the fault.
// Read by this process alone.
struct Source {
  std::string path, run_id, fault;
  std::size_t frames = 0;
  int last = -1;
};
Source source(const std::string& path, int tt);

// Why the series at path cannot be continued by the run r (another grid,
// not the fields r writes), or empty. Read by this process alone.
std::string continuable(const std::string& path, const outputs::View& r);

}  // namespace series

}  // namespace VORTANE_PRECISION
}  // namespace vortane
