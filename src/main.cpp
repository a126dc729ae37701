// The run driver: the one sequence that every process runs from start to exit.
// It starts MPI, checks the process count, builds the random initial field and
// brings it into spectral form, shapes and projects its spectrum, advances the
// velocity for def::steps steps, and has every process write the vorticity of
// the final field to its own snapshot file.
#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <mpi.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "advec.hpp"
#include "def.hpp"
#include "diag.hpp"
#include "fft.hpp"
#include "init.hpp"
#include "output.hpp"
#include "press.hpp"
#include "sgs.hpp"
#include "util.hpp"

namespace {

constexpr const char* version_date = "23 December 2026";
constexpr const char* stars = "*****************************************************";

// Exit statuses: a process count the build is not made for, a bad option.
constexpr int status_config = 1;
constexpr int status_usage = 64;
constexpr int status_cantcreate = 73;  // the diagnostics file cannot be written
constexpr int status_ioerr = 74;       // a write to the diagnostics file failed

// Everything that only the root process writes (the banner, the progress
// lines, the time report, the answers to --help and --version, a usage error)
// goes through these two.
template <class... A>
void root_print(fmt::format_string<A...> f, A&&... a) {
  if (def::rank == def::root) fmt::print(f, std::forward<A>(a)...);
}
// The same on standard error: a usage error, said once.
template <class... A>
void root_error(fmt::format_string<A...> f, A&&... a) {
  if (def::rank == def::root) fmt::print(stderr, f, std::forward<A>(a)...);
}

// A real in decimal notation: the shortest text that reads back as the same
// single-precision value, with a decimal point even when it is whole (1.0).
std::string real(float x) {
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

std::string cplx(def::cplx z) { return fmt::format("({}, {})", real(z.real()), real(z.imag())); }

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
          return fmt::format("expected a whole number from 1 to {}, got '{}'", max, text);
        return {};
      },
      fmt::format("1..{}", max));
}

// Run diagnostics (--diagnostics [FILE], --diagnostics-every K): off while
// the file name is empty; every 0 stands for the progress cadence.
std::string diag_file;
int diag_every = 0;

// Reads the options into the run settings, the same on every process.
// Returns -1 to go on with the run, or the status to end it with; only the
// root writes the answer, so it appears once.
int parse_options(int argc, char** argv) {
  CLI::App app{fmt::format("Vortane {}: decaying 2-D turbulence, incompressible Navier-Stokes on "
                           "a doubly periodic square, pseudo-spectral in single precision, "
                           "{} MPI processes of a {} x {} grid.",
                           VORTANE_VERSION, def::nproc_build, def::n, def::n),
               "vortane"};
  std::string run_type = "DNS";
  app.add_option("--run-type", run_type,
                 "Dissipation of each step: DNS (Crank-Nicolson viscous factor), LES "
                 "(Smagorinsky sub-grid stress) or NONE (advection and projection only)")
      ->check(CLI::IsMember({"DNS", "LES", "NONE"}))
      ->capture_default_str();
  app.add_option("--plot-freq", def::plot_freq, "Progress line every N steps")
      ->check(whole_number(INT_MAX))
      ->capture_default_str();
  app.add_option("--steps", def::steps, "Number of time steps of dt = 0.0025")
      ->check(whole_number(1'000'000'000))
      ->capture_default_str();
  auto* diagnostics =
      app.add_option("--diagnostics", diag_file,
                     "Write the run diagnostics (E, Z, dissipation rate, CFL number, max |omega|, "
                     "imaginary/real ratio) to FILE")
          ->expected(0, 1)
          ->default_str("diagnostics.csv")
          ->type_name("[FILE]");
  app.add_option("--diagnostics-every", diag_every,
                 "Diagnostics every K steps (default: the plotting frequency)")
      ->check(whole_number(INT_MAX))
      ->type_name("K")
      ->needs(diagnostics);
  app.set_version_flag("--version", fmt::format("vortane {} ({})", VORTANE_VERSION, version_date));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    root_print("{}", app.help());
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    root_print("{}", app.help());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    root_print("{}\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    root_error("vortane: {} (see --help)\n", e.what());
    return status_usage;
  }
  // Four characters, blank-padded.
  const std::string padded = fmt::format("{:<4}", run_type);
  for (int i = 0; i < 4; ++i) def::run_type[i] = padded[i];
  return -1;
}

void banner() {
  root_print("{}\n", stars);
  root_print("* Vortane\n");
  root_print("* Written by the Vortane developers\n");
  root_print("* Version {} of {}\n", VORTANE_VERSION, version_date);
  root_print("{}\n", stars);
  root_print("* N = {}\n", def::n);
  root_print("* dt = {}\n", real(def::dt));
  root_print("* Re = {}\n", real(def::re));
  root_print("* Hyperviscosity = {}\n", real(def::hyper));
  root_print("* # of timesteps = {}\n", def::steps);
  root_print("* Number of processors: {}\n", def::nproc);
  root_print("* Run type: {}\n", std::string_view(def::run_type.data(), def::run_type.size()));
  root_print("* Plotting frequency = {}\n", def::plot_freq);
  root_print("{}\n", stars);
}

int run(int argc, char** argv) {
  using namespace init;  // the shared field blocks

  // 1. Start MPI; this process's rank and the process count.
  def::ierr = MPI_Init(&argc, &argv);
  def::ierr = MPI_Comm_rank(MPI_COMM_WORLD, &def::rank);
  def::ierr = MPI_Comm_size(MPI_COMM_WORLD, &def::nproc);
  // Line by line, so that progress reaches the launcher as it is made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // 2. Options; a bad one ends the run before any work.
  if (const int status = parse_options(argc, argv); status >= 0) {
    std::fflush(nullptr);
    def::ierr = MPI_Finalize();
    return status;
  }

  // 3. The two FFT plans.
  fft::init_fftw_plans();

  // 4. Configuration checks: the block size fixes the process count. Every
  //    process says why it stops; all finalise MPI, so the launcher sees an
  //    orderly end of every process.
  const char* wrong = nullptr;
  if (def::n % def::nproc != 0)
    wrong = "***Number of processors must divide evenly into n***";
  else if (def::n * def::n / def::nproc != def::bs)
    wrong = "***block size is not correct***";
  if (wrong != nullptr) {
    fmt::print("{}\n", wrong);
    std::fflush(stdout);
    fft::dest_fftw_plans();
    def::ierr = MPI_Finalize();
    return status_config;
  }

  // 4a. The diagnostics file, before any work: a file that cannot be written
  //     ends the run here, on every process.
  if (!diag_file.empty() && !diag::start(diag_file)) {
    fft::dest_fftw_plans();
    def::ierr = MPI_Finalize();
    return status_cantcreate;
  }
  if (diag_every == 0) diag_every = def::plot_freq;

  // 5. Banner, and the start of the root's processor-time clock.
  banner();
  if (def::rank == def::root) def::tstart = cpu_seconds();

  // 6. Initial state: random velocity in the natural physical layout, every
  //    coefficient block in the spectral layout.
  init::initialization(u, v, vt, fx, fy, ik, il, k2, p1, p2, p3, d);
  def::ierr = MPI_Barrier(MPI_COMM_WORLD);

  // 7. Start-up transform. The forward transform of a natural-physical block
  //    leaves ky along the row; the extra transpose brings kx along the row,
  //    the layout of the coefficient blocks. fx and fy stay zero.
  for (def::Block* a : {&u, &v, &fx, &fy}) {
    fft::fft2(*a, *a);
    fft::mpitranspose(*a);
  }

  // 8. Shape the initial spectrum and make it divergence-free.
  init::shape_spectrum(u, v, k2);
  press::pressure_proj(u, v, p1, p2, p3);
  if (!diag_file.empty()) diag::record(0, u, v, ik, il);

  // 9. Time loop. Each step: advection, then the dissipation of the run type
  //    acting on the advected velocity, then the projection (the projection
  //    made within the dissipation call).
  for (def::tt = 1; def::tt <= def::steps; ++def::tt) {
    if (def::run_type_is("LES")) {
      advec::advection(u, v, ascr1, ascr2, ascr3, ascr4, fx, fy, ik, il);
      sgs::eddy_viscosity_proj(u, v, vt, bscr5, bscr6, bscr7, bscr8, ik, il, p1, p2, p3);
    } else if (def::run_type_is("DNS")) {
      advec::advection_diffusion_proj(u, v, ascr1, ascr2, ascr3, ascr4, fx, fy, ik, il, d, p1,
                                      p2, p3);
    } else {
      advec::advection(u, v, ascr1, ascr2, ascr3, ascr4, fx, fy, ik, il);
      press::pressure_proj(u, v, p1, p2, p3);
    }
    def::ierr = MPI_Barrier(MPI_COMM_WORLD);
    // u[0] on the root is the zero mode, which the projection keeps at zero.
    if (def::rank == def::root && def::tt % def::plot_freq == 0)
      root_print(" Timestep # {:>5} Model time: {:>6} u: {}\n", def::tt,
                 real(float(def::tt) * def::dt), cplx(u[0]));
    // Diagnostic steps only: extra transforms into diag's own blocks.
    if (!diag_file.empty() && def::tt % diag_every == 0) diag::record(def::tt, u, v, ik, il);
  }
  // A failed write of the series ends the run with a non-zero status, after
  // the snapshot: the run's own result is not lost for it.
  const bool diag_ok = diag_file.empty() || diag::stop();

  // 10. Vorticity of the final field (natural physical layout); each process
  //     writes the real parts of its slab to its own file. Past this point the
  //     processes meet only in MPI_Finalize.
  util::vorticity(u, v, omega, ik, il);
  {
    def::RealBlock r;
    for (int i = 0; i < def::bs; ++i) r[i] = omega[i].real();
    output::create_netcdf_file(r);
  }

  // 11. Time report: the root's processor time from the end of the banner to
  //     the end of its own snapshot.
  if (def::rank == def::root) {
    def::tfinish = cpu_seconds();
    def::telapsed = def::tfinish - def::tstart;
  }
  root_print("***Total Elapsed Time***: {}\n", real(def::telapsed));

  // 12. Shut down.
  fft::dest_fftw_plans();
  std::fflush(nullptr);
  def::ierr = MPI_Finalize();
  return diag_ok ? 0 : status_ioerr;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
