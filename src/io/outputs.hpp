// The outputs of a run as handlers: each says which files it writes, opens
// them before any work, writes on its own steps and closes them when the
// time loop ends. The driver holds them in one list (make_all) and drives
// every one the same way; one check keeps all their files apart.
//
// Adding an output: a new file src/io/<name>_output.cpp that defines a
// Handler and its maker, the maker declared below and listed in make_all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/names.hpp"
#include "io/view.hpp"
#include "timestep/clock.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace outputs {

// When an output writes: every `every` steps (step 0 included), or every
// `dt` of model time (time 0 included). The output times are k·dt rounded
// once to a real; an output is due after the first step whose time reaches
// the next of them within the clock's slack (cfl::reached), at most once a
// step however many times it passed. With --cfl the step lands on each
// time (cfl::Landing), so a write comes at the time itself. The schedule
// is a function of the clock, which the checkpoint keeps: a restored run
// takes it up from the restored clock (start) and writes at the steps the
// uninterrupted run did. Neither cadence: never due.
class Cadence {
 public:
  Cadence(int every, def::real dt) : every_(every), dt_(dt) {}
  bool in_time() const { return dt_ > 0; }

  // The schedule taken up at the clock's step (0, or the restored one):
  // whether the output writes at that step.
  bool start(const timeline::Clock& c);
  // Whether the output writes after the clock's latest step; called once
  // after every step, it moves the schedule past the clock's time.
  bool due(const timeline::Clock& c);
  // The model time of the next write; infinite for a cadence in steps.
  double next() const;
  // Whether the clock's time is the output time of the latest write, exactly.
  bool landed(const timeline::Clock& c) const;

 private:
  double at(long k) const { return double(def::real(double(k) * double(dt_))); }
  // The output times reached by the time t after a step of size step.
  long passed(double t, double step) const;

  int every_;
  def::real dt_;
  long count_ = 0;  // the output times passed so far
};

// How the time loop ended.
enum class Ending {
  finished,  // after the last step
  stopped,   // by a signal
  failed,    // the flow turned non-finite, or its step fell below --dt-min:
             // nothing but the samples so far is kept
};

// What every output is made from, before the run exists.
struct Context {
  const settings::Settings& s;
  settings::Table table;  // how the files store the settings
  int nproc;            // the launcher's process count
  int rank;             // this process's rank
  std::string history;  // the command line
  // The id of the run (the driver's, final before any output opens): 32
  // hex digits, kept by its checkpoints and carried by its series and
  // diagnostics, so that a restart continues only the files of the run it
  // continues.
  const std::string& run_id;
  // The id of the run a restart continues (that of its checkpoint): the
  // files it continues carry it. Another than run_id after --change.
  const std::string& continued_id;
};

// The place of a file in the clash check, which names the later of two
// first ("--checkpoint 'x' is another file of this run: --diagnostics 'x'"):
// each output's files go in by their place, not by the order of make_all.
// The locks beside the outputs come last: two outputs of one name are said
// as such, not as their locks of one name.
enum Place : int { snapshots, lock, diagnostics, checkpoint, restart, init, series, shells, output_lock };
struct File {
  Place place;
  names::Output out;
};

class Handler {
 public:
  virtual ~Handler() = default;

  // The files it writes or reads, appended to out, for the run's one
  // clash check (names::clash). Not collective.
  virtual void files(std::vector<File>& out) const = 0;

  // Makes its file before any work: 0, or the status that ends the run on
  // every process (the root has said why). Collective.
  virtual int open(const View&) { return 0; }

  // The state the loop starts from: a new run's initial field, or the state
  // restored from a checkpoint. Collective.
  virtual void initial(const View&, bool /*restored*/) {}

  // Whether it writes after the clock's latest step; called once after
  // every step (a schedule in model time moves on). Not collective: the
  // same on every process.
  virtual bool due(const timeline::Clock&) { return false; }
  // Its schedule, for the landing of the step on its output times; null
  // for an output without one.
  virtual const Cadence* cadence() const { return nullptr; }
  // Whether it writes after the last step too, whatever its cadence.
  virtual bool due_last() const { return false; }

  // Whether its writes wait for the blow-up guard: a file that must never
  // hold a non-finite field over a finite one (the checkpoint). A sample of
  // a series is written before, so that the step that blew up is in it.
  virtual bool guarded() const { return false; }

  // Writes after step r.st.clock.tt; false when this write failed (said
  // once). Collective.
  virtual bool write(const View&) { return true; }

  // A signal stops the run after this step: writes what a stopped run keeps
  // (the checkpoint), unless written already at this step. False when that
  // is lost. Collective.
  virtual bool stopping(const View&) { return true; }

  // The file stopping() wrote, as the stop line names it; empty for an
  // output that keeps nothing on a stop.
  virtual std::string stop_file() const { return {}; }

  // After the loop: publishes or closes its file. 0, or the status it ends
  // the run with (status::snapshot, status::ioerr; the lowest of all the
  // outputs' wins). Collective.
  virtual int close(const View&, Ending) { return 0; }
};

// The makers, one per output, each in its own file; null when the run
// does not ask for the output.
std::unique_ptr<Handler> checkpoint_output(const Context& c);
std::unique_ptr<Handler> diagnostics_output(const Context& c);
std::unique_ptr<Handler> series_output(const Context& c);
std::unique_ptr<Handler> snapshot_output(const Context& c);
std::unique_ptr<Handler> shells_output(const Context& c);

// Every output the settings ask for, in the order in which they open,
// write and close.
std::vector<std::unique_ptr<Handler>> make_all(const Context& c);

// The one name check of a run: extra (files of the driver itself, the lock)
// and the files of every output, each apart from the others (names::clash),
// in the order of their places.
std::string clash(const std::vector<std::unique_ptr<Handler>>& all,
                  std::vector<File> extra);

// The identity settings of s and its initial field as one text ("n=512
// dt=0.0025 ... init=random"): what a series or diagnostics file states of
// the run that wrote it.
std::string settings_text(const settings::Table& t, const settings::Settings& s);

// Whether a run may write its file `path` (given by `option`) over what is
// there: a restart continues only a file of the run it continues (run_id,
// the checkpoint's; owner_id the file's run id, empty when it states none),
// a new run replaces a file of other result settings (owner_settings) only
// with --overwrite. Empty when it may;
// else the line that says why not (without "vortane: "). Not collective.
std::string ownership_fault(const settings::Table& t, const settings::Settings& s, const std::string& run_id,
                            const char* option, const std::string& path,
                            const std::string& owner_id, const std::string& owner_settings);

// Where checkpoints go: --checkpoint, else checkpoint.nc.
std::string checkpoint_path(const settings::Settings& s);

}  // namespace outputs

}  // namespace VORTANE_PRECISION
}  // namespace vortane
