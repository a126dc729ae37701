// The settings of a run: what the options choose, the same on every process
// and fixed for the whole run; every layer reads them. The values stored with
// a run's files and the row of the table that says how each setting is read,
// shown and stored are here too; the table itself, which builds the command
// line, is the driver's (driver/settings.hpp).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace settings {

inline constexpr int max_threads = 1024;  // per process
inline constexpr int max_tracers = 16;
inline constexpr int max_watchdog = 604800;  // a week, in seconds
inline constexpr double max_energy = 1e30;  // of the seeded field (--energy)

// The dissipation of each step: the Crank–Nicolson viscous factor, the
// Smagorinsky sub-grid stress, or none (advection and projection only).
enum class RunType { dns, les, none };

// The body force: none, the steady Kolmogorov force fx = F·sin(kf·y), or the
// ring: random phases on the band of wavenumbers around kf, renewed every step.
enum class ForcingType { none, kolmogorov, ring };

// The initial velocity: the shaped random field, the Taylor–Green vortex of
// wavenumber init_k, the double shear layer, or a field read from init_file.
enum class InitType { random, taylor_green, shear_layer, file };

// How the transforms bring each process the columns the other processes'
// slabs hold. `shared` reads them straight from the other processes' rows in
// a node's shared memory when every process runs on one node, and otherwise
// sends them through one all-to-all; `alltoall`, the default, always sends
// them; `automatic` is `shared` that falls back to the all-to-all without a
// word, where `shared` says so. The window is asked for only when one of
// these two is chosen. All move the same values: the bits are the same.
enum class Exchange { automatic, shared, alltoall };

struct Settings {
  int n = def::n;          // grid points per direction
  int nx = 0, ny = 0;      // points along x and y; 0: n
  def::real lx = def::lx, ly = def::ly;  // sides of the periodic rectangle
  int nproc = def::nproc;  // processes the run is made for; 0 for the launcher's count
  RunType run_type = RunType::dns;
  int plot_freq = def::plot_freq;  // a progress line every plot_freq steps
  int steps = def::nt;             // the last step of the run, unless until is set
  def::real until = 0;             // the model time the run ends at; 0: after steps
  def::real dt = def::dt;
  def::real re = def::re;
  std::string diagnostics;    // the diagnostics series, empty for none
  int diagnostics_every = 0;  // 0: the progress cadence, or diagnostics_dt
  def::real diagnostics_dt = 0;  // the cadence in model time; 0: in steps
  std::string output;         // the series file, empty for none
  int output_every = 0;       // 0: the progress cadence, or output_dt
  def::real output_dt = 0;    // the cadence in model time; 0: in steps
  bool output_vorticity = true, output_velocity = false;  // the fields of a frame
  bool output_zonal = false;                              // and the zonal mean of u
  bool output_tracer = false;                             // every tracer in each frame
  bool output_compress = false;                           // deflate every frame
  std::string checkpoint;    // where checkpoints go, empty for checkpoint.nc
  int checkpoint_every = 0;  // 0: only when a signal stops the run, or checkpoint_dt
  def::real checkpoint_dt = 0;  // the cadence in model time; 0: in steps
  int checkpoint_keep = 1;   // checkpoints kept: the newest, K - 1 older ones beside it
  std::string restart;       // the checkpoint to continue from, empty for none
  bool change = false;       // a restart takes this run's settings where they differ
  bool overwrite = false;    // a new run may replace a file of another run
  bool progress_eta = false; // a rate and ETA line after each progress line
  int watchdog = 1800;       // seconds without a step before a process ends; 0: never
  std::string shells;       // the file of the shells and fluxes, empty for none
  int shells_every = 0;     // 0: the progress cadence, or shells_dt
  def::real shells_dt = 0;  // the cadence in model time; 0: in steps

  // A field added here gets its row in the table of settings (settings.cpp):
  // its option, check, canonical text, banner line and stored name follow.

  // The physics beyond the default run; each default leaves the run as it is.
  ForcingType forcing = ForcingType::none;
  def::real forcing_kf = 4;         // forcing wavenumber (Kolmogorov: a whole number)
  def::real forcing_amplitude = 1;  // F of the Kolmogorov force
  def::real forcing_eps = VORTANE_CONST(0.1f, 0.1);  // energy injection rate of the ring
  def::real forcing_band = 1;       // width of the ring: |k| within kf ± band/2
  std::uint64_t forcing_seed = 1;  // the ring's phases come from (seed, step)
  def::real drag = 0;               // linear friction rate mu of −mu·u
  def::real hyper_nu = 0;           // hyperviscosity nu_p of −nu_p·(−∇²)^p·u
  int hyper_order = 2;          // p
  def::real beta = 0;           // planetary vorticity gradient β of the term βv; 0: off
  bool dealias = false;         // two-thirds rule on the nonlinear term
  InitType init = InitType::random;
  int init_k = 1;               // wavenumber of the Taylor–Green vortex
  std::string init_file;        // netCDF file of the initial field
  std::string init_sign;        // --init-sign: usual, snapshot, or empty: the file states it

  std::string model = "ns2d";  // the equations advanced: a name of model::names()
  // The filter of the velocity after every step: "none", "gaussian" or
  // "cut-off" (filt::gaussian, filt::cut_off).
  std::string filter = "none";

  // The time scheme and the step. Without cfl every step is dt; with it
  // the step follows the flow within [dt_min, dt_max] (dt_max 0: no bound).
  std::string scheme = "ab2-split";  // a name of scheme::names()
  def::real cfl = 0;                     // the CFL number aimed at; 0: the fixed step dt
  def::real dt_min = 0;                  // the smallest step: below it the run stops
  def::real dt_max = 0;                  // the largest step; 0: none
  bool precision_double = false;         // every value in double precision (--precision double)
  double step_max() const { return dt_max > 0 ? double(dt_max) : HUGE_VAL; }
  // The bound on the step number: steps, or none short of the largest
  // --steps when the run ends at a model time.
  int last_step() const { return until > 0 ? max_steps : steps; }
  static constexpr int max_steps = 1'000'000'000;

  // Whether drag or hyperviscosity join the implicit factor.
  bool extra_damping() const { return drag != 0 || hyper_nu != 0; }

  std::optional<std::uint64_t> seed;  // the seeded initial field, none for the default field
  double energy = 0;                  // its kinetic energy; 0: the default field's
  // The options of the initial fields given (--init, --init-seed, --energy,
  // --tracer-init): with --restart each must be what the checkpoint records.
  std::vector<std::string> initial_given;

  // Passive tracers θ_j, j = 0 … tracers − 1, advected by the flow:
  // ∂θ/∂t + u·∇θ = κ∇²θ − G·v. None by default.
  int tracers = 0;
  def::real tracer_kappa = -1;    // κ; negative: the viscosity 1/re (Schmidt number 1)
  def::real tracer_gradient = 0;  // G, the mean gradient dΘ/dy the flow stirs
  std::string tracer_init = "zero";  // zero, gaussian, or a netCDF file of 'theta' (y, x)
  double kappa() const { return tracer_kappa < 0 ? 1.0 / double(re) : double(tracer_kappa); }
  int threads = 1;                    // threads of each process
  Exchange exchange = Exchange::alltoall;  // how the transforms exchange columns

  int points_x() const { return nx != 0 ? nx : n; }
  int points_y() const { return ny != 0 ? ny : n; }
  // Whether the domain is other than the 2π square of n × n points.
  bool rectangular() const {
    return points_x() != n || points_y() != n || lx != def::lx || ly != def::ly;
  }

  // The Crank–Nicolson coefficient theta·dt/re of the viscous factor.
  def::real cn_coefficient() const { return def::theta * dt / re; }
};

// The value of a setting as a checkpoint stores it: a whole number, a real
// (compared bit for bit) or a text.
using Value = std::variant<int, def::real, std::string>;
struct Named {
  std::string name;
  Value value;
};

// Whether the text that identifies a run's settings (its id, the owner of
// its files) leaves x out: the precision when single, which the runs of
// builds before --precision did not state.
inline bool unstated(const Named& x) {
  return x.name == "precision" && std::holds_alternative<std::string>(x.value) &&
         std::get<std::string>(x.value) == "single";
}

// The initial fields a flow grew from, as the options name them: what a
// checkpoint records (its attributes init, energy and tracer_init, each only
// when it is not the default), so that a restart may be given them again.
struct Origin {
  std::string init = "random";       // --init's argument, "seeded:S" for --init-seed S
  double energy = 0;                 // the kinetic energy of a seeded field, else 0
  std::string tracer_init = "zero";  // --tracer-init of a run with tracers
};
// The initial fields of a new run of s.
Origin origin(const Settings& s);
// The initial field as --init names it: "random", "taylor-green:K",
// "shear-layer" or the file's name.
std::string init_text(const Settings& s);
// With --restart: where the initial fields that s.initial_given names differ
// from those the checkpoint records ("--init-seed is 7 in the file, 8 in this
// run"), every difference in one line; empty when they agree.
std::string origin_fault(const Origin& stored, const Settings& s);


// The value as text: a real as the shortest text that reads back to it.
std::string text(const Value& v);
// Same type and same value; reals by their bits.
bool same(const Value& a, const Value& b);

// A real in decimal notation: the shortest text that reads back as the same
// single-precision value, with a decimal point even when it is whole (1.0).
std::string real_text(def::real x);

// How a setting's argument is written in a configuration file (TOML).
enum class Toml { number, text, flag };

// Where a setting is stored besides the command line: nowhere, in every
// checkpoint (a result setting, compared on restart, and an attribute of the
// series), or as an attribute of the series only.
// `domain`: a result setting stored only when it is in use (the sides and
// points of a domain other than the 2π square of n × n points), so that the
// files of the default domain hold nothing new.
enum class Stored { no, result, attribute, domain };

// One row of the table of settings: everything about one setting, written
// once. An option's argument is read as text, checked by `check` (which may
// put it in normal form: a whole number in decimal) and converted once by
// `set`; `arg` is the argument that gives a setting's value back, so that
// the canonical text, --print-config and the help's default come from it.
// A row without an option is a fixed value of the model, shown on the
// banner and stored in the series.
struct Setting {
  const char* option;     // "--n"; null for a fixed value of the model, not an option
  const char* help;
  const char* type_name;  // the argument's name in the help; null for CLI11's own
  const char* members;    // "DNS|LES|NONE": the argument one of these, else `check`
  const char* range;      // what `check` accepts, in the help
  // The fault of an argument, or empty; may rewrite text in normal form.
  std::string (*check)(std::string& text);
  // The checked argument into s (a flag's argument is "true").
  void (*set)(const std::string& text, Settings& s);
  // The argument that gives s's value.
  std::string (*arg)(const Settings& s);
  // Whether the option is in use in s (given, or needed to say s): the
  // forcing's parameters only with their forcing, a file only when named.
  // Null: always. An option not in use is "no --x" in the canonical text
  // and left out of a configuration file.
  bool (*in_use)(const Settings& s) = nullptr;
  Toml toml = Toml::number;
  bool show_default = false;       // the help shows the default's argument
  const char* needs = nullptr;     // the option this one needs
  const char* excludes = nullptr;  // the option this one excludes
  const char* optional_value = nullptr;  // given without a value, this one
  const char* name = nullptr;      // the name a checkpoint or the series stores it under
  Stored stored = Stored::no;
  Value (*value)(const Settings& s, int nproc) = nullptr;  // the stored value
  // A result setting that fixes the shape of the state (the grid, the run
  // type's fields): a restart never changes it, even with --change.
  bool shape = false;
  // Stored only when its value differs from the default's: a setting
  // added after files without it, which keep their bytes at the default.
  bool stored_when_set = false;
  // Left out of Table::identity at its default: a setting added after
  // runs whose ids must not change.
  bool id_when_set = false;
  // A setting added after the files that identify a run by its settings
  // (the run id, the owner text of a growing file): left out of those
  // texts while it holds its default (as id_when_set), and, a shape setting, named among the
  // settings a restart keeps only when it is the one that differs. Files
  // of a run without it keep their bytes.
  bool quiet_at_default = false;
  // How a stored value of 0 reads in a message, where 0 means no value
  // ("none" for a bound that is not set); null when 0 is a value.
  const char* zero_text = nullptr;
  int line = 0;                    // the place of its banner line, 0 for none
  // The banner line(s) without the leading "* ", each ended by a newline;
  // empty for none. nproc is the run's process count.
  std::string (*banner)(const Settings& s, int nproc) = nullptr;
};

// The table of settings as the files of a run see it: what a checkpoint, the
// series and the owner text of a file store of the settings, and what a
// reader of them needs of each stored setting. A view of the rows of the
// driver's table (settings::table() in driver/settings.hpp), which the layers
// below the driver are handed.
class Table {
 public:
  explicit Table(std::span<const Setting> rows) : rows_(rows) {}
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  std::size_t size() const { return rows_.size(); }
  const Setting* data() const { return rows_.data(); }
  const Setting& operator[](std::size_t k) const { return rows_[k]; }

  // The row stored under `name`, or null.
  const Setting* stored_as(std::string_view name) const;

  // Every setting that changes the results of a run, by name: what a
  // checkpoint stores and a restart must agree with. Cadences, file names
  // and the process count are not among them.
  std::vector<Named> result(const Settings& s) const;
  // The result settings a file of s stores: result(s) without the domain
  // settings not in use and the rows stored only when set that hold their
  // defaults (each read back as its default).
  std::vector<Named> written(const Settings& s) const;
  // The result settings that name a run (its id, and the owner check of its
  // files): result(s) without the rows marked id_when_set that hold their
  // defaults and without an unstated precision, so that a setting added
  // later leaves the id of every run without it as it was.
  std::vector<Named> identity(const Settings& s) const;
  // Whether the result setting `name` of value v is left out of them.
  bool left_out_of_identity(const std::string& name, const Value& v) const;
  // The attributes of the series: every stored setting, the result settings
  // first, in the table's order.
  std::vector<Named> attributes(const Settings& s, int nproc) const;

 private:
  // Whether row r of s is left out of the files.
  bool left_out(const Setting& r, const Settings& s) const;
  std::span<const Setting> rows_;
};

// The forcing's name as --forcing takes it: "none", "kolmogorov", "ring".
std::string_view forcing_name(ForcingType f);

// The run type's name without padding: "DNS", "LES", "NONE".
std::string_view run_type_name(RunType t);

// The four characters of the run type on the banner, trailing blank included.
std::string_view run_type_text(RunType t);

// Text comparison of four blank-padded characters with a name, the shorter
// operand padded with blanks, letter case significant: "DNS " equals "DNS".
bool text_is(std::array<char, 4> text, std::string_view name);

// The run type that four characters select: "LES" the sub-grid stress, else
// "DNS" the viscous factor, any other text neither.
RunType run_type_of(std::array<char, 4> text);

}  // namespace settings

}  // namespace VORTANE_PRECISION
}  // namespace vortane
