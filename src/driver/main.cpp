// The run driver: the one sequence that every process runs from start to exit.
// It starts MPI, reads the options and agrees on them, checks the process
// count, the names the run will write and the run directory's lock, builds
// the run and its random initial field (or restores a checkpoint), advances
// the velocity step by step under the blow-up guard, and has every process
// write the vorticity of the final field to its own snapshot file.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <fmt/core.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/checkpoint.hpp"
#include "physics/coeffs.hpp"
#include "core/collective.hpp"
#include "core/console.hpp"
#include "core/memory.hpp"
#include "physics/diag.hpp"
#include "io/files.hpp"
#include "physics/guard.hpp"
#include "physics/init.hpp"
#include "io/lock.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/paths.hpp"
#include "driver/run.hpp"
#include "physics/seeded.hpp"
#include "driver/selftest.hpp"
#include "io/series.hpp"
#include "core/stop.hpp"
#include "core/threads.hpp"

namespace {

constexpr const char* version_date = "23 December 2026";
constexpr const char* stars = "*****************************************************";

// Exit statuses.
constexpr int status_config = 1;    // a process count the run is not made for
constexpr int status_failed = 1;    // a case of the self-test failed
constexpr int status_snapshot = 2;  // this process's snapshot cannot be written
constexpr int status_blowup = 3;    // the flow turned non-finite: no snapshot or checkpoint written
// A bad option, options differing between processes, two names of the run
// that are one file, another run holding the run directory's lock.
constexpr int status_usage = 64;
constexpr int status_restart = 66;     // the restart file cannot be used
constexpr int status_memory = 71;      // the grid does not fit in the memory of the processes
constexpr int status_cantcreate = 73;  // the diagnostics file, the checkpoint, the series or the lock cannot be made
constexpr int status_ioerr = 74;  // a write to the diagnostics file, a checkpoint, the series or the console failed
constexpr int status_stopped = 75;  // stopped by a signal, checkpoint written

constexpr int max_threads = 1024;  // per process

// Everything that only the root process writes (the banner, the progress
// lines, the time report, the answers to --help and --version, a message said
// once) goes through console::root_print and console::root_error: a failed
// write there is remembered, never an abort.
using console::root_error;
using console::root_print;

int rank = 0;  // this process's rank in the world communicator, set once at MPI start

// The lowest rank on which bad holds, or -1 on every process when it holds
// nowhere. Collective: one reduction.
int first_rank(bool bad) {
  int mine = bad ? rank : INT_MAX, first = INT_MAX;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return first == INT_MAX ? -1 : first;
}

// A real in decimal notation: the shortest text that reads back as the same
// single-precision value, with a decimal point even when it is whole (1.0).
std::string real(float x) {
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

std::string complex_text(def::cplx z) { return fmt::format("({}, {})", real(z.real()), real(z.imag())); }

// Processor time of this process in seconds.
float cpu_seconds() { return float(std::clock()) / float(CLOCKS_PER_SEC); }

// Accepts a whole number from 1 to max, and names the fault of anything else.
CLI::Validator whole_number(long long max) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [p, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || p != end || value < 1 || value > max)
          return fmt::format("expected a whole number from 1 to {}, got '{}'", max,
                             names::shown(text));
        text = std::to_string(value);  // read as decimal: a leading zero is not octal
        return {};
      },
      fmt::format("1..{}", max));
}

// Reads a real number: the text's nearest single-precision value (read
// directly, not through double), finite, at least lo (above lo when strict).
CLI::Validator real_number(float lo, bool strict) {
  return CLI::Validator(
      [lo, strict](std::string& text) -> std::string {
        float value = 0;
        const char* end = text.data() + text.size();
        const auto [p, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || p != end || !std::isfinite(value) ||
            (strict ? !(value > lo) : !(value >= lo)))
          return fmt::format("expected a finite number {} {}, got '{}'", strict ? ">" : ">=",
                             real(lo), text);
        return {};
      },
      strict ? "X>0" : "X>=0");
}

float to_real(const std::string& text) {
  float value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Whether a text is a whole number from 1 to max; its value in k.
bool whole_in(const std::string& text, long long max, int& k) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || value < 1 || value > max) return false;
  k = int(value);
  return true;
}

// The checks of the physics options against each other and the grid, once
// all are read: the message of the first fault, or an empty text.
std::string physics_fault(const settings::Settings& s, const std::string& init,
                          const std::vector<std::string>& given) {
  using settings::ForcingType;
  auto has = [&](const char* name) {
    return std::find(given.begin(), given.end(), name) != given.end();
  };
  const int kmax = s.dealias ? coeffs::dealias_kmax(s.n) : s.n / 2 - 1;
  const char* bound = s.dealias ? "the two-thirds band" : "n/2 - 1";
  if (s.extra_damping() && s.run_type != settings::RunType::dns)
    return "--drag, --hyperviscosity: act through the implicit factor of DNS runs; not with "
           "--run-type LES or NONE";
  if (s.forcing != ForcingType::ring)
    for (const char* o : {"--eps", "--band", "--seed"})
      if (has(o)) return fmt::format("{}: needs --forcing ring", o);
  if (s.forcing != ForcingType::kolmogorov && has("--forcing-amplitude"))
    return "--forcing-amplitude: needs --forcing kolmogorov";
  if (s.forcing == ForcingType::none && has("--kf")) return "--kf: needs --forcing";
  if (s.forcing == ForcingType::kolmogorov) {
    if (s.forcing_kf != std::floor(s.forcing_kf) || s.forcing_kf > float(kmax))
      return fmt::format(
          "--kf: the Kolmogorov force needs a whole number from 1 to {} ({}), got {}", kmax, bound,
          real(s.forcing_kf));
  }
  if (s.forcing == ForcingType::ring) {
    if (double(s.forcing_kf) + 0.5 * double(s.forcing_band) > double(kmax))
      return fmt::format("--kf, --band: the ring kf + band/2 = {} lies beyond wavenumber {} ({})",
                         double(s.forcing_kf) + 0.5 * double(s.forcing_band), kmax, bound);
    if (force::Ring(grid::make(s.n, 1, 0), s.forcing_kf, s.forcing_band, s.forcing_eps, s.dt, 0)
            .modes() == 0)
      return fmt::format("--kf, --band: no wavenumber of the grid within {} +- {}",
                         real(s.forcing_kf), real(0.5f * s.forcing_band));
  }
  if (s.init == settings::InitType::taylor_green && s.init_k > kmax)
    return fmt::format("--init: the Taylor-Green wavenumber must be from 1 to {} ({}), got '{}'",
                       kmax, bound, init);
  return {};
}

// Accepts any text but the empty one.
CLI::Validator file_name() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? std::string("expected a file name") : std::string();
      },
      "");
}

// What a process made of its options: go on with the run, answer (--help,
// --version: `text` the answer, `request` the option), or a usage error
// (`text` the message line).
struct Parsed {
  enum Outcome { run, answer, error } outcome = run;
  std::string text;
  std::string request;
};

// A usage error of a parsed command line: the line, said once.
template <class... A>
Parsed usage_error(fmt::format_string<A...> f, A&&... a) {
  return {Parsed::error, fmt::format(f, std::forward<A>(a)...), {}};
}

// A CLI11 message with every long argument of argv in it cut to a readable
// length, so that a 100 kB argument is not echoed whole.
std::string with_arguments_cut(std::string message, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.size() <= 60) continue;
    const std::string cut = names::shown(a);
    for (std::size_t at = message.find(a); at != std::string::npos;
         at = message.find(a, at + cut.size()))
      message.replace(at, a.size(), cut);
  }
  return message;
}

// Reads the options into s; self_test is set by --self-test. Prints nothing:
// agree_options says what there is to say, once.
Parsed parse_options(int argc, char** argv, settings::Settings& s, bool& self_test) {
  CLI::App app{fmt::format("Vortane {}: 2-D turbulence, decaying or forced, incompressible "
                           "Navier-Stokes on a doubly periodic square, pseudo-spectral in single "
                           "precision, on MPI processes that share the grid by slabs.",
                           VORTANE_VERSION),
               "vortane"};
  std::string run_type = "DNS";
  app.add_option("--run-type", run_type,
                 "Dissipation of each step: DNS (Crank-Nicolson viscous factor), LES "
                 "(Smagorinsky sub-grid stress) or NONE (advection and projection only)")
      ->check(CLI::IsMember({"DNS", "LES", "NONE"}))
      ->capture_default_str();
  app.add_option("--n", s.n, "Grid points per direction")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, value);
            if (ec != std::errc() || p != end || !grid::valid_size(value))
              return fmt::format("expected a multiple of 8 from 8 to 16384, got '{}'",
                                 names::shown(text));
            text = std::to_string(value);  // read as decimal: a leading zero is not octal
            return {};
          },
          "8..16384"))
      ->capture_default_str();
  std::string nproc = std::to_string(def::nproc);
  app.add_option("--nproc", nproc,
                 "Processes the run is made for, or 'auto' for as many as the launcher started")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "auto") return {};
            long long value = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, value);
            if (ec != std::errc() || p != end || value < 1 || value > 16384)
              return fmt::format("expected 'auto' or a whole number from 1 to 16384, got '{}'",
                                 names::shown(text));
            return {};
          },
          "P|auto"))
      ->capture_default_str();
  app.add_option("--plot-freq", s.plot_freq, "Progress line every N steps")
      ->transform(whole_number(INT_MAX))
      ->capture_default_str();
  app.add_option("--steps", s.steps, "Number of time steps of dt")
      ->transform(whole_number(1'000'000'000))
      ->capture_default_str();
  auto* diagnostics =
      app.add_option("--diagnostics", s.diagnostics,
                     "Write the run diagnostics (E, Z, dissipation rate, CFL number, max |omega|, "
                     "imaginary/real ratio) to FILE")
          ->expected(0, 1)
          ->default_str("diagnostics.csv")
          ->type_name("[FILE]");
  app.add_option("--diagnostics-every", s.diagnostics_every,
                 "Diagnostics every K steps (default: the plotting frequency)")
      ->transform(whole_number(INT_MAX))
      ->type_name("K")
      ->needs(diagnostics);
  // The physics. Reals are read as text and converted once to single
  // precision, so that the default given explicitly is the default's bits.
  std::string re = real(def::re), dt = real(def::dt);
  app.add_option("--re", re, "Reynolds number R: viscosity 1/R")
      ->check(real_number(0, true))
      ->capture_default_str();
  app.add_option("--dt", dt, "Time step")->check(real_number(0, true))->capture_default_str();
  std::string forcing = "none";
  app.add_option("--forcing", forcing,
                 "Body force: none, kolmogorov (fx = F sin(kf y), steady) or ring (random phases "
                 "on the band |k| = kf +- band/2, renewed every step, injecting eps)")
      ->check(CLI::IsMember({"none", "kolmogorov", "ring"}))
      ->capture_default_str();
  std::string kf = real(s.forcing_kf), amp = real(s.forcing_amplitude), eps = real(s.forcing_eps),
              band = real(s.forcing_band);
  app.add_option("--kf", kf, "Forcing wavenumber")
      ->check(real_number(0, true))
      ->capture_default_str();
  app.add_option("--forcing-amplitude", amp, "F of the Kolmogorov force")
      ->check(real_number(0, true))
      ->capture_default_str();
  app.add_option("--eps", eps, "Energy injection rate of the ring forcing")
      ->check(real_number(0, true))
      ->capture_default_str();
  app.add_option("--band", band, "Width of the ring forcing's band of wavenumbers")
      ->check(real_number(0, true))
      ->capture_default_str();
  std::string seed = std::to_string(s.forcing_seed);
  app.add_option("--seed", seed, "Seed of the ring forcing's phases, 0 to 4294967295")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            unsigned value = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, value);
            if (ec != std::errc() || p != end)
              return fmt::format("expected a whole number from 0 to 4294967295, got '{}'", text);
            return {};
          },
          "S"))
      ->capture_default_str();
  std::string drag = "0", hyper = "0";
  app.add_option("--drag", drag, "Linear drag rate MU of -MU u (DNS)")
      ->check(real_number(0, false))
      ->capture_default_str();
  auto* hyper_opt = app.add_option("--hyperviscosity", hyper,
                                   "Hyperviscosity NU_P of -NU_P (-Laplacian)^P u (DNS)")
                        ->check(real_number(0, false))
                        ->capture_default_str();
  app.add_option("--hyper-order", s.hyper_order, "Order P of the hyperviscosity")
      ->transform(whole_number(8))
      ->needs(hyper_opt)
      ->capture_default_str();
  std::string dealias = "none";
  app.add_option("--dealias", dealias,
                 "Dealiasing of the nonlinear term: none, or 2/3 (Orszag's two-thirds rule)")
      ->check(CLI::IsMember({"none", "2/3"}))
      ->capture_default_str();
  std::string init = "random";
  auto* init_opt = app.add_option("--init", init,
                 "Initial field: random, taylor-green[:K], shear-layer, or a netCDF FILE with "
                 "'vorticity' (y, x) or 'u', 'v' (y, x), such as tools/post.py's vorticity.nc")
      ->capture_default_str();
  app.add_flag("--self-test", self_test,
               "Run the built-in physics checks on a small grid, print their table and exit");
  app.add_option("--checkpoint", s.checkpoint,
                 "Write checkpoints (the state, to restart from) to FILE")
      ->check(file_name())
      ->type_name("FILE")
      ->default_str("checkpoint.nc");
  app.add_option("--checkpoint-every", s.checkpoint_every,
                 "A checkpoint every K steps and after the last (default: only when a signal "
                 "stops the run)")
      ->transform(whole_number(INT_MAX))
      ->type_name("K");
  app.add_option("--restart", s.restart,
                 "Continue the run from the checkpoint FILE, from its step + 1 to --steps")
      ->check(file_name())
      ->type_name("FILE");
  auto* output = app.add_option("--output", s.output,
                                "Write the flow over time to FILE: one netCDF-4 file (CF-1.8) of "
                                "frames, written by every process together")
                     ->check(file_name())
                     ->type_name("FILE");
  app.add_option("--output-every", s.output_every,
                 "A frame every K steps, and one at the end (default: the plotting frequency)")
      ->transform(whole_number(INT_MAX))
      ->type_name("K")
      ->needs(output);
  std::string fields = "vorticity";
  app.add_option("--output-fields", fields,
                 "Fields of a frame: vorticity, velocity (u and v), or both, separated by a comma")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "vorticity" || text == "velocity" || text == "vorticity,velocity" ||
                text == "velocity,vorticity")
              return {};
            return fmt::format("expected vorticity, velocity or vorticity,velocity, got '{}'",
                               text);
          },
          "vorticity|velocity|vorticity,velocity"))
      ->type_name("LIST")
      ->capture_default_str()
      ->needs(output);
  app.add_flag("--output-compress", s.output_compress,
               "Deflate every frame of the series (shuffle, level 1)")
      ->needs(output);
  // The seeded initial field. The seed is read here, in decimal, rather
  // than by the option parser, which would read a leading zero as octal and
  // give another flow.
  std::string seed_text;
  auto* init_seed = app.add_option("--init-seed", seed_text,
                               "Initial field: the seeded field of seed S, the same flow on any "
                               "process count and grid size (instead of --init)")
                   ->check(CLI::Validator(
                       [](std::string& text) -> std::string {
                         std::uint64_t value = 0;
                         const char* end = text.data() + text.size();
                         const auto [p, ec] = std::from_chars(text.data(), end, value);
                         if (ec != std::errc() || p != end)
                           return fmt::format(
                               "expected a whole number from 0 to 18446744073709551615, got '{}'",
                               text);
                         return {};
                       },
                       "0..2^64-1"))
                   ->type_name("S")
                   ->excludes(init_opt);
  app.add_option("--energy", s.energy,
                 fmt::format("Kinetic energy of the seeded field (default: the default field's, {})",
                             seeded::default_energy))
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, value);
            if (ec != std::errc() || p != end || !(value > 0) || !std::isfinite(value) ||
                value > 1e30)
              return fmt::format("expected a positive number, got '{}'", text);
            return {};
          },
          "E0>0"))
      ->type_name("E0")
      ->needs(init_seed);
  s.threads = threads::from_environment(max_threads);
  app.add_option("--threads", s.threads,
                 "Threads per process (default: OMP_NUM_THREADS, else 1); any count gives the "
                 "same results bit for bit")
      ->transform(whole_number(max_threads))
      ->capture_default_str();
  std::string exchange = "alltoall";
  app.add_option("--exchange", exchange,
                 "How each transform brings the other processes' columns: alltoall (one "
                 "MPI_Alltoall), shared (read from shared memory when every process runs on one "
                 "node and the shared-memory directory takes the window, else one MPI_Alltoall, "
                 "saying why), or auto (shared, without a word when it cannot be had); the same "
                 "bits either way")
      ->check(CLI::IsMember({"auto", "shared", "alltoall"}))
      ->capture_default_str();
  app.set_version_flag("--version", fmt::format("vortane {} ({})", VORTANE_VERSION, version_date));

  // --help and --version are answered whatever else the command line holds
  // (CLI11 would report a bad value met before them instead); the first of
  // them counts, and nothing after "--" is an option.
  const std::string version = fmt::format("vortane {} ({})\n", VORTANE_VERSION, version_date);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") return {Parsed::answer, app.help(), "--help"};
    if (a == "--version") return {Parsed::answer, version, "--version"};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {Parsed::answer, app.help(), "--help"};
  } catch (const CLI::CallForAllHelp&) {
    return {Parsed::answer, app.help(), "--help"};
  } catch (const CLI::CallForVersion&) {
    return {Parsed::answer, version, "--version"};
  } catch (const CLI::ParseError& e) {
    return {Parsed::error,
            fmt::format("vortane: {} (see --help)\n", with_arguments_cut(e.what(), argc, argv)),
            {}};
  }
  // CLI11 takes an empty argument for no file, which would turn the series
  // off while --diagnostics-every is accepted.
  if (diagnostics->count() > 0 && s.diagnostics.empty())
    return {Parsed::error, "vortane: --diagnostics: expected a file name, got '' (see --help)\n",
            {}};
  s.run_type = run_type == "LES"   ? settings::RunType::les
               : run_type == "DNS" ? settings::RunType::dns
                                   : settings::RunType::none;
  s.nproc = nproc == "auto" ? 0 : std::stoi(nproc);
  if (!seed_text.empty()) {
    std::uint64_t value = 0;
    std::from_chars(seed_text.data(), seed_text.data() + seed_text.size(), value);
    s.seed = value;
  }
  if (s.diagnostics_every == 0) s.diagnostics_every = s.plot_freq;
  if (s.output_every == 0) s.output_every = s.plot_freq;
  s.output_vorticity = fields.find("vorticity") != std::string::npos;
  s.output_velocity = fields.find("velocity") != std::string::npos;
  s.re = to_real(re);
  s.dt = to_real(dt);
  s.forcing = forcing == "ring"         ? settings::ForcingType::ring
              : forcing == "kolmogorov" ? settings::ForcingType::kolmogorov
                                        : settings::ForcingType::none;
  s.forcing_kf = to_real(kf);
  s.forcing_amplitude = to_real(amp);
  s.forcing_eps = to_real(eps);
  s.forcing_band = to_real(band);
  std::from_chars(seed.data(), seed.data() + seed.size(), s.forcing_seed);  // decimal
  s.drag = to_real(drag);
  s.hyper_nu = to_real(hyper);
  s.dealias = dealias == "2/3";
  s.exchange = exchange == "alltoall" ? settings::Exchange::alltoall
               : exchange == "shared" ? settings::Exchange::shared
                                      : settings::Exchange::automatic;
  if (init == "random") {
    s.init = settings::InitType::random;
  } else if (init == "shear-layer") {
    s.init = settings::InitType::shear_layer;
  } else if (init == "taylor-green" || init.rfind("taylor-green:", 0) == 0) {
    s.init = settings::InitType::taylor_green;
    if (init.size() > 12 && !whole_in(init.substr(13), s.n, s.init_k)) {
      return usage_error(
          "vortane: --init: expected taylor-green:K with K a whole number, got '{}' (see "
          "--help)\n",
          names::shown(init));
    }
  } else {
    s.init = settings::InitType::file;
    s.init_file = init;
  }
  std::vector<std::string> given;
  for (const CLI::Option* o : app.get_options())
    if (o->count() > 0) given.push_back(o->get_name());
  if (self_test) {
    if (given.size() > 1) {
      return usage_error("vortane: --self-test: runs alone, without other options (see --help)\n");
    }
    return {};
  }
  // hook: a count of threads from the environment is checked as --threads
  // would be, unless --threads is given.
  if (std::find(given.begin(), given.end(), "--threads") == given.end())
    if (const std::string fault = threads::environment_fault(max_threads); !fault.empty())
      return usage_error("vortane: {} (see --help)\n", fault);
  if (const std::string fault = physics_fault(s, init, given); !fault.empty()) {
    return usage_error("vortane: {} (see --help)\n", fault);
  }
  return {};
}

// The root's options are the run's options. Every process has parsed its
// own; a usage error on any of them, or any process whose settings (or
// request for an answer or the self-test) differ from the root's, ends the run on every
// process with status 64 and one line from the first such process. Returns
// -1 to go on with the run, or the status to end it with (0 after the
// root's answer to --help or --version). Collective: two reductions and one
// broadcast of the root's canonical settings.
int agree_options(const Parsed& p, const settings::Settings& s, bool self_test) {
  if (const int bad = first_rank(p.outcome == Parsed::error); bad >= 0) {
    if (rank == bad) console::err(p.text);
    return status_usage;
  }
  const std::string mine = p.outcome == Parsed::answer ? p.request + '\0'
                           : self_test                  ? std::string("--self-test") + '\0'
                                                        : settings::canonical(s);
  std::string root = mine;
  collective::broadcast(root);
  if (const int bad = first_rank(mine != root); bad >= 0) {
    if (rank == bad) {
      const auto [here, there] = settings::first_difference(mine, root);
      console::error(
          "vortane: process {} was given other options than process {}: {} against {} (every "
          "process must be given the same)\n",
          rank, def::root, names::shown(here), names::shown(there));
    }
    return status_usage;
  }
  if (p.outcome == Parsed::answer) {
    root_print("{}", p.text);
    return 0;
  }
  return -1;
}

// vortane --self-test: the built-in physics checks on the launcher's
// processes, their table on the root; status 0 only when every case passes.
int self_test(int launched) {
  const std::vector<selftest::Result> results = selftest::run_all(launched, rank);
  root_print("Vortane self-test: {} processes, grid of {} points\n", launched,
             selftest::grid_size(launched));
  root_print("{:<50} {:>12} {:>12}  {}\n", "case", "error", "tolerance", "verdict");
  bool all = true;
  for (const selftest::Result& r : results) {
    const bool ok = r.error <= r.tolerance;  // a NaN error fails
    all = all && ok;
    root_print("{:<50} {:>12.3e} {:>12.3e}  {}\n", r.name, r.error, r.tolerance,
               ok ? "pass" : "FAIL");
  }
  root_print("Tolerances:\n");
  for (const selftest::Result& r : results) root_print("  {}: {}\n", r.name, r.basis);
  root_print("{}\n", all ? "self-test passed" : "self-test FAILED");
  return all ? 0 : status_failed;
}

// Where checkpoints go, and whether the options ask for them (a signal
// writes one in any case).
std::string checkpoint_path(const settings::Settings& s) {
  return s.checkpoint.empty() ? std::string("checkpoint.nc") : s.checkpoint;
}
bool checkpoints_asked(const settings::Settings& s) {
  return !s.checkpoint.empty() || s.checkpoint_every > 0;
}

// Every name the run will write, checked against the others before any
// work: the snapshot of each process, the lock, the diagnostics file, the
// checkpoint (which a signal writes even when none is asked for). A clash is
// a usage error naming both, said by the first process that finds it (each
// resolves the names in its own working directory). Returns true to go on.
// Collective: one reduction.
bool names_apart(const settings::Settings& s, int launched) {
  std::vector<names::Output> outs;
  outs.reserve(std::size_t(launched) + 3);
  for (int r = 0; r < launched; ++r)
    outs.push_back({fmt::format("the snapshot of process {}", r), output::file_name(r)});
  outs.push_back({"the lock of the run directory", lock::name});
  if (!s.diagnostics.empty()) outs.push_back({"--diagnostics", s.diagnostics});
  outs.push_back({"--checkpoint", checkpoint_path(s)});
  const std::string clash = names::clash(outs);
  const int bad = first_rank(!clash.empty());
  if (rank == bad) console::error("vortane: {} (see --help)\n", clash);
  return bad < 0;
}

// ---- hooks: the files a run names (io/paths) ----
// Each output, and each input, checked by paths:: on every process (each in
// its own working directory); the first process that finds a fault says it.
// Each returns the status to end with, or -1. Collective: one reduction (the
// inputs: and one broadcast of the status). The snapshots keep the failure
// of their own, at the end, process by process.
int outputs_fault(const settings::Settings& s) {
  struct Named {
    std::string what, path;
    paths::Writer writer;
  };
  std::vector<Named> outs;
  if (!s.diagnostics.empty())
    outs.push_back({"the diagnostics file", s.diagnostics, paths::Writer::serial});
  if (checkpoints_asked(s))
    outs.push_back({"the checkpoint", checkpoint_path(s), paths::Writer::parallel});
  // A series named as a directory is the usage error series::clash says.
  std::error_code ec;
  if (!s.output.empty() && !std::filesystem::is_directory(s.output, ec))
    outs.push_back({"the series", s.output, paths::Writer::parallel});
  std::string fault;
  for (const Named& o : outs)
    if (fault.empty())
      if (std::string f = paths::output_fault(o.path, o.writer); !f.empty())
        fault = fmt::format("vortane: cannot write {} {}: {}\n", o.what, paths::quoted(o.path), f);
  if (const int bad = first_rank(!fault.empty()); bad >= 0) {
    if (rank == bad) console::err(fault);
    return status_cantcreate;
  }
  return -1;
}

int inputs_fault(const settings::Settings& s) {
  std::string fault;
  int status = -1;
  if (s.init == settings::InitType::file)
    if (std::string f = paths::input_fault(s.init_file); !f.empty()) {
      fault = fmt::format("vortane: --init: {}: {}\n", paths::quoted(s.init_file), f);
      status = status_usage;
    }
  if (fault.empty() && !s.restart.empty())
    if (std::string f = paths::input_fault(s.restart); !f.empty()) {
      fault = fmt::format("vortane: --restart {}: {}\n", paths::shown(s.restart), f);
      status = status_restart;
    }
  if (const int bad = first_rank(!fault.empty()); bad >= 0) {
    int agreed = status;
    MPI_Bcast(&agreed, 1, MPI_INT, bad, MPI_COMM_WORLD);
    if (rank == bad) console::err(fault);
    return agreed;
  }
  return -1;
}
// ---- end of hooks ----

// The root takes the lock of the run directory (the working directory, where
// every snapshot goes) and tells every process the outcome: 0 to go on, else
// the status to end with. A directory this process may not write in has
// nothing to lock: no run of ours can write there, and the run goes on
// unlocked to fail at its snapshots as any unwritable directory does.
// Collective: one broadcast.
int take_lock(lock::RunLock& l) {
  int status = 0;
  if (rank == def::root) {
    const int err = l.take(".");
    if ((err == EACCES || err == EROFS) && ::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
      // unlocked: see above
    } else if (err == EWOULDBLOCK) {
      status = status_usage;
      root_error(
          "vortane: another run is writing in this directory ({} is locked): this one stops "
          "before any work\n",
          lock::name);
    } else if (err != 0) {
      status = status_cantcreate;
      root_error("vortane: cannot lock the run directory with {}: {}\n", lock::name,
                 std::strerror(err));
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return status;
}

// When checkpoints are asked for, their directory, by a temporary made and
// removed there (73). Returns the status to end with, or -1; the root says
// why.
int check_checkpoint_path(const settings::Settings& s) {
  const std::string path = checkpoint_path(s);
  if (!checkpoints_asked(s)) return -1;
  int ok = 1;
  if (rank == def::root) {
    try {
      // A directory in the way would fail the rename; a link is replaced.
      std::error_code ec;
      if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        throw files::Error(EISDIR, path);
      files::AtomicFile::create(path);  // removed again at once
    } catch (const files::Error& e) {
      console::error("vortane: cannot write the checkpoint '{}': {}\n", names::shown(path),
                     e.what());
      ok = 0;
    }
  }
  MPI_Bcast(&ok, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return ok != 0 ? -1 : status_cantcreate;
}

// The process-count checks: the grid must divide into the processes the run
// is made for, and the launcher must have started that many. Returns the
// message that stops the run, or null.
const char* wrong_processes(const settings::Settings& s, int launched) {
  const int p = s.nproc == 0 ? launched : s.nproc;
  if (s.n % launched != 0 || s.n % p != 0)
    return "***Number of processors must divide evenly into n***";
  if (launched != p) return "***block size is not correct***";
  return nullptr;
}

void banner(const settings::Settings& s, const grid::Grid& g) {
  root_print("{}\n", stars);
  root_print("* Vortane\n");
  root_print("* Written by the Vortane developers\n");
  root_print("* Version {} of {}\n", VORTANE_VERSION, version_date);
  root_print("{}\n", stars);
  root_print("* N = {}\n", g.n);
  root_print("* dt = {}\n", real(s.dt));
  root_print("* Re = {}\n", real(s.re));
  root_print("* Hyperviscosity = {}\n", real(def::hyper));
  root_print("* # of timesteps = {}\n", s.steps);
  root_print("* Number of processors: {}\n", g.nproc);
  root_print("* Run type: {}\n", settings::run_type_text(s.run_type));
  root_print("* Plotting frequency = {}\n", s.plot_freq);
  // The physics beyond the default run, each line only when it is in use.
  using settings::ForcingType, settings::InitType;
  if (s.seed)
    root_print("* Initial field: seeded, seed = {}, E = {}\n", *s.seed,
               s.energy > 0 ? s.energy : seeded::default_energy);
  else
    switch (s.init) {
      case InitType::random: break;
      case InitType::taylor_green:
        root_print("* Initial field: Taylor-Green vortex, k = {}\n", s.init_k);
        break;
      case InitType::shear_layer: root_print("* Initial field: double shear layer\n"); break;
      case InitType::file: root_print("* Initial field: {}\n", s.init_file); break;
    }
  if (s.forcing == ForcingType::kolmogorov)
    root_print("* Forcing: Kolmogorov, F = {}, kf = {}\n", real(s.forcing_amplitude),
               real(s.forcing_kf));
  if (s.forcing == ForcingType::ring)
    root_print("* Forcing: ring, eps = {}, kf = {}, band = {}, seed = {}\n", real(s.forcing_eps),
               real(s.forcing_kf), real(s.forcing_band), s.forcing_seed);
  if (s.drag != 0) root_print("* Drag = {}\n", real(s.drag));
  if (s.hyper_nu != 0)
    root_print("* Hyperviscous coefficient = {}, order = {}\n", real(s.hyper_nu), s.hyper_order);
  if (s.dealias)
    root_print("* Dealiasing: 2/3 rule, |kx|, |ky| <= {}\n", coeffs::dealias_kmax(g.n));
  root_print("{}\n", stars);
}

// Writes the run's checkpoint. A failure is said once, on standard error, and
// the run goes on. Collective.
bool write_checkpoint(const run::Run& r) {
  try {
    checkpoint::write(checkpoint_path(r.s), r.s, r.g, r.st);
    return true;
  } catch (const files::Error& e) {
    root_error("vortane: the checkpoint of step {} could not be written: {}\n", r.st.clock.tt,
               e.what());
    return false;
  }
}

// How the time loop ended: after the last step (signal 0), stopped by a
// signal with or without its checkpoint written, or by the blow-up guard.
struct LoopEnd {
  int signal = 0;
  bool checkpoints_ok = true;  // every checkpoint written
  bool stop_saved = false;     // the checkpoint of the stopping step written
  guard::Verdict blown;        // a non-finite field at step r.st.clock.tt
};

// The time loop: every step, then on diagnostic steps a sample of the
// series; the stop check, one reduction; and, on a progress step, after the
// last one and before any checkpoint, the blow-up guard: a field that is no
// longer finite stops the loop at once (its sample, NaN where the field is,
// in the series; no progress line; no checkpoint over an older, finite one).
// On frame steps a frame of the output series.
// Then on the root the progress line every plot_freq steps (u[0] on the
// root is the zero mode, which the projection keeps at zero), and on
// checkpoint steps a checkpoint. When any process has been signalled, every
// process ends after this same step, with its checkpoint. A signal during a
// checkpoint write waits for that write and stops at its step; one after the
// last step lets the run finish.
LoopEnd time_loop(run::Run& r, diag::Recorder* series, series::Writer* frames) {
  const settings::Settings& s = r.s;
  LoopEnd end;
  while (r.st.clock.tt < s.steps) {
    r.step();
    MPI_Barrier(MPI_COMM_WORLD);
    const int tt = r.st.clock.tt;
    if (series != nullptr && tt % s.diagnostics_every == 0)
      series->record(tt, s.dt, r.st.u, r.st.v, r.coef.ik, r.coef.il);
    if (frames != nullptr && frames->due(tt)) frames->frame(r);
    int sig = stop::agreed();
    const bool progress = tt % s.plot_freq == 0;
    const bool due = s.checkpoint_every > 0 && (tt % s.checkpoint_every == 0 || tt == s.steps);
    if (progress || tt == s.steps || due || (sig != 0 && tt < s.steps)) {
      end.blown = guard::check(r.st.u, r.st.v);
      if (end.blown.blown()) return end;
    }
    if (progress)
      root_print(" Timestep # {:>5} Model time: {:>6} u: {}\n", tt, real(r.st.clock.time_at(tt)),
                 complex_text(r.st.u[0]));
    bool saved = false;
    if (due) {
      saved = write_checkpoint(r);
      end.checkpoints_ok = end.checkpoints_ok && saved;
      if (sig == 0) sig = stop::agreed();
    }
    if (sig != 0 && tt < s.steps) {
      if (!due) {
        saved = write_checkpoint(r);
        end.checkpoints_ok = end.checkpoints_ok && saved;
      }
      end.signal = sig;
      end.stop_saved = saved;
      return end;
    }
  }
  return end;
}

// Each process writes the real parts of its slab of omega to its own file
// and says how that went; returns 0 or the status of the failed call.
int write_snapshot(const run::Run& r) {
  output::Snapshot snapshot(r.g);
  block::RealBlock re = grid::make_real_block(r.g);
  for (int i = 0; i < r.g.bs; ++i) re[i] = r.omega[i].real();
  return snapshot.write_own(re);
}

// The run directory's lock, held by the root from before any work until
// every process is done with its files (or the run stops before writing
// any): released before MPI_Finalize, since a launcher that has seen another
// process end with a failure may kill this one there.
lock::RunLock dir_lock;

// ---- hook: the memory of the grid (core/memory) ----
// The blocks of a run on its grid, before any is allocated: the state, the
// coefficients, the forcing and the scratch of every operator come to about
// 48 complex blocks of n²/P values (66 MiB of resident memory per process
// measured at 512² on 2 processes, the libraries included); the series'
// buffers add little. Refused on every process with status 71 and one line
// from the first process short of memory. Collective: one split, one
// reduction.
int memory_fault(const settings::Settings& s, int launched) {
  constexpr double blocks = 48;
  const double need = blocks * double(s.n) * double(s.n) / launched * sizeof(def::cplx);
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
  int on_node = 1;
  MPI_Comm_size(node, &on_node);
  MPI_Comm_free(&node);
  const std::string why = memory::shortfall(need, on_node);
  const int bad = first_rank(!why.empty());
  if (rank == bad)
    console::error("vortane: out of memory: {}x{} on {} processes: {}; fewer points per process "
                   "(more processes or nodes) would fit\n",
                   s.n, s.n, launched, why);
  return bad >= 0 ? status_memory : -1;
}
// ---- end of hook ----

// ---- hook: the locks beside the outputs (io/lock) ----
// The root's locks beside each output the run names outside its snapshots
// (the diagnostics file, the checkpoint, the series), so that a second run
// naming one of them, from any directory, is refused; held and released with
// the run directory's lock.
std::vector<std::unique_ptr<lock::RunLock>> output_locks;

// Returns 0 to go on, else the status to end with; the root says why.
// Collective: one broadcast. A lock that cannot be made (a directory this
// process may not write in) is no lock: the output fails there on its own.
int take_output_locks(const settings::Settings& s) {
  int status = 0;
  if (rank == def::root) {
    std::vector<std::string> outs;
    if (!s.diagnostics.empty()) outs.push_back(s.diagnostics);
    if (checkpoints_asked(s)) outs.push_back(checkpoint_path(s));
    if (!s.output.empty()) outs.push_back(s.output);
    for (const std::string& o : outs) {
      auto l = std::make_unique<lock::RunLock>();
      const int err = l->take_at(lock::beside(o));
      if (err == EWOULDBLOCK) {
        root_error("vortane: another run is writing {} ({} is locked): this one stops before any "
                   "work\n",
                   paths::quoted(o), paths::quoted(lock::beside(o)));
        status = status_usage;
        break;
      }
      if (err == 0) output_locks.push_back(std::move(l));
    }
    if (status != 0) output_locks.clear();
  }
  MPI_Bcast(&status, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return status;
}
// ---- end of hook ----

// The one way out once MPI has started. Output that could not be written is
// said, on the other stream where that one failed, and ends a run that
// otherwise succeeded with the I/O status.
int shut_down(int status) {
  console::flush();
  const console::Lost lost = console::lost();
  if (lost.out != 0 || lost.err != 0) {
    const std::string what =
        lost.out != 0 && lost.err != 0 ? "standard output and standard error"
        : lost.out != 0                ? "standard output"
                                       : "standard error";
    const std::string line = fmt::format("vortane: output to {} was lost: {}\n", what,
                                         std::strerror(lost.out != 0 ? lost.out : lost.err));
    if (lost.err == 0)
      console::err(line);
    else
      console::out(line);
    console::flush();
    if (status == 0) status = status_ioerr;
  }
  std::fflush(nullptr);
  output_locks.clear();  // hook: the locks beside the outputs
  dir_lock.release();
  MPI_Finalize();
  return status;
}


int drive(int argc, char** argv) {
  // 1. Start MPI; this process's rank and the launcher's process count.
  int launched = 0;
  // Only the thread that started the process calls MPI; the others work
  // between the calls.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &launched);
  console::set_rank(rank);
  // Line by line, so that progress reaches the launcher as it is made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // From here on a stopping signal is noted; the time loop acts on it after
  // its next step.
  stop::install();

  // 2. Options, the same on every process; a bad one ends the run before any
  //    work.
  settings::Settings s;
  bool selftest_only = false;
  const Parsed parsed = parse_options(argc, argv, s, selftest_only);
  if (const int status = agree_options(parsed, s, selftest_only); status >= 0)
    return shut_down(status);
  if (selftest_only) return shut_down(self_test(launched));

  // 2a. The outputs the run names, checked before any work (io/paths, 73).
  if (const int status = outputs_fault(s); status >= 0) return shut_down(status);

  // 2b. A series named like another file of the run is a bad option too.
  if (const std::string clash = series::clash(s, launched, checkpoint_path(s)); !clash.empty()) {
    root_error("vortane: {} (see --help)\n", clash);
    return shut_down(status_usage);
  }

  // 3. Process-count checks. Every process says why it stops.
  if (const char* wrong = wrong_processes(s, launched)) {
    console::print("{}\n", wrong);
    return shut_down(status_config);
  }

  //    The inputs, checked before any work (io/paths: --init 64, --restart
  //    66); then an initial field from a file, read whole.
  if (const int status = inputs_fault(s); status >= 0) return shut_down(status);
  if (s.init == settings::InitType::file) {
    if (const std::string fault = init::check_file(s.init_file, s.n); !fault.empty()) {
      root_error("vortane: --init: {}\n", fault);
      return shut_down(status_usage);
    }
  }

  // 3a. The names the run will write, each its own file; then the run
  //     directory's lock (a killed process leaves the lock file, but no lock
  //     on it).
  if (!names_apart(s, launched)) return shut_down(status_usage);
  if (const int status = take_lock(dir_lock); status != 0) return shut_down(status);
  if (const int status = take_output_locks(s); status != 0) return shut_down(status);  // hook

  // 4. The threads of each process, the run on its grid, and the two FFT
  //    plans; first the memory they take (hook: core/memory).
  if (const int status = memory_fault(s, launched); status >= 0) return shut_down(status);
  threads::set(s.threads);
  run::Run r(s, grid::make(s.n, launched, rank));
  r.transforms.init_fftw_plans(s.exchange);
  // An explicit request that cannot be met is said, not dropped; the run
  // goes on with the all-to-all, which gives the same bits.
  if (s.exchange == settings::Exchange::shared && !r.transforms.shared_exchange())
    root_error("vortane: --exchange shared: {}; the transforms exchange by all-to-all\n",
               r.transforms.shared_refusal());

  // 4a. The restart file, read whole and checked before anything is
  //     written; then where checkpoints will go.
  if (!s.restart.empty()) {
    const checkpoint::Verdict v = checkpoint::read(s.restart, s, r.g, r.st);
    if (v.fault != checkpoint::Fault::none) {
      root_error("vortane: --restart {}: {}\n", s.restart, v.message);
      r.transforms.dest_fftw_plans();
      return shut_down(v.fault == checkpoint::Fault::setting ? status_usage : status_restart);
    }
    // hook: the restored state passes the blow-up guard before any step; a
    // flow stored non-finite would only spread into the run's results.
    if (const guard::Verdict b = guard::check(r.st.u, r.st.v); b.blown()) {
      root_error("vortane: --restart {}: the stored flow of step {} is not finite ({}): the flow "
                 "had blown up; no step is taken from it\n",
                 paths::shown(s.restart), r.st.clock.tt, b.fields());
      r.transforms.dest_fftw_plans();
      return shut_down(status_restart);
    }
  }
  if (const int status = check_checkpoint_path(s); status >= 0) {
    r.transforms.dest_fftw_plans();
    return shut_down(status);
  }

  // 5. The diagnostics file, before any work: a file that cannot be written
  //    ends the run here, on every process.
  diag::Diagnostics diagnostics(r.transforms,
                                diag::params_of(s, r.g.dx, r.ops.smagorinsky.cs2()));
  diag::Recorder recorder(diagnostics, rank);
  recorder.budget_fields({&r.force.fx, &r.force.fy, &r.coef.k2});
  diag::Recorder* series = s.diagnostics.empty() ? nullptr : &recorder;
  if (series != nullptr && !series->start(s.diagnostics)) {
    r.transforms.dest_fftw_plans();
    return shut_down(status_cantcreate);
  }

  // 5a. The series, before any work, the same way.
  bool frames_ok = true;
  std::unique_ptr<series::Writer> frames =
      series::start(r, series::command_line(argc, argv), &frames_ok);
  if (!frames_ok) {
    r.transforms.dest_fftw_plans();
    return shut_down(status_cantcreate);
  }

  // 6. Banner, and the start of the root's processor-time clock.
  banner(s, r.g);
  const float tstart = cpu_seconds();

  // 7. Initial state: random, into the spectral layout, shaped, projected;
  //    or the restored state, with the forcing made as for a new run.
  if (s.restart.empty()) {
    r.initial_field();
    if (series != nullptr) series->record(0, s.dt, r.st.u, r.st.v, r.coef.ik, r.coef.il);
  } else {
    r.forcing_field();
    root_print(" Restart from {} at step {}, model time {}\n", s.restart, r.st.clock.tt,
               real(r.st.clock.time()));
  }
  // The first frame: the initial or the restored state.
  if (frames != nullptr) frames->frame(r);

  // 8. The time loop; then the frame of its last step, and the series
  //    published, whether the run ended or a signal stopped it.
  const LoopEnd end = time_loop(r, series, frames.get());
  if (frames != nullptr) frames_ok = frames->close(r);
  frames.reset();
  // A failed write of either series ends the run with a non-zero status,
  // after the snapshot: the run's own result is not lost for it.
  const bool series_ok = (series == nullptr || series->stop()) && frames_ok;

  // 8a. A blown-up field ends the run here, on every process, with the
  //     series of the steps so far published and nothing else written.
  if (end.blown.blown()) {
    const int tt = r.st.clock.tt;
    root_error(
        "vortane: the flow blew up: {} not finite at step {}, model time {}; the run stops "
        "without writing its snapshots\n",
        end.blown.fields(), tt, real(r.st.clock.time_at(tt)));
    r.transforms.dest_fftw_plans();
    return shut_down(status_blowup);
  }

  // 8b. Stopped by a signal: the checkpoint instead of the snapshot.
  if (end.signal != 0) {
    if (end.stop_saved)
      root_print(" Stopped by {} after step {}: checkpoint written to {}\n",
                 stop::name(end.signal), r.st.clock.tt, checkpoint_path(s));
    else
      root_print(" Stopped by {} after step {}: no checkpoint could be written\n",
                 stop::name(end.signal), r.st.clock.tt);
    r.transforms.dest_fftw_plans();
    return shut_down(end.stop_saved && series_ok ? status_stopped : status_ioerr);
  }

  // 9. Vorticity of the final field (natural physical layout) and the
  //    snapshots; a process whose file cannot be written says so and ends
  //    with status 2, the others still write theirs.
  r.compute_vorticity();
  const int written = write_snapshot(r);

  // 10. Time report: the root's processor time from the end of the banner to
  //     the end of its own snapshot.
  const float telapsed = cpu_seconds() - tstart;
  root_print("***Total Elapsed Time***: {}\n", real(telapsed));

  // 11. Every process is done with its file: the directory is free again.
  //     Then shut down.
  MPI_Barrier(MPI_COMM_WORLD);
  output_locks.clear();  // hook: the locks beside the outputs
  dir_lock.release();
  r.transforms.dest_fftw_plans();
  return shut_down(written != 0                         ? status_snapshot
                   : series_ok && end.checkpoints_ok ? 0
                                                     : status_ioerr);
}

}  // namespace

int main(int argc, char** argv) { return drive(argc, argv); }
