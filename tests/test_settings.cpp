// The table of settings: the canonical text tells every option apart, the
// arguments are read in decimal and rounded once, a configuration file
// printed from a run's settings reads back to the same settings, the
// command line overrides the file, and bad options name their fault.
// Nothing here is collective but the verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "driver/settings.hpp"
#include "mpi_test.hpp"

namespace {

// options::parse of "vortane args...".
options::Parsed parse(std::vector<std::string> args, settings::Settings& s) {
  args.insert(args.begin(), "vortane");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return options::parse(int(args.size()), argv.data(), s);
}

// The entries of a canonical text.
std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A file of its own for this process, removed at the end of the test.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/vortane-settings-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
    std::ofstream(path) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

TEST(Canonical, EveryOptionTellsTheTextsApart) {
  using settings::Settings;
  const Settings base;
  struct Case {
    const char* entry;
    void (*change)(Settings&);
  };
  const Case cases[] = {
      {"--n 64", [](Settings& s) { s.n = 64; }},
      {"--nx 64", [](Settings& s) { s.nx = 64; }},
      {"--ny 128", [](Settings& s) { s.ny = 128; }},
      {"--lx 12.5", [](Settings& s) { s.lx = 12.5f; }},
      {"--ly 3.0", [](Settings& s) { s.ly = def::real(3.0); }},
      {"--nproc auto", [](Settings& s) { s.nproc = 0; }},
      {"--run-type LES", [](Settings& s) { s.run_type = settings::RunType::les; }},
      {"--plot-freq 7", [](Settings& s) { s.plot_freq = 7; }},
      {"--steps 20", [](Settings& s) { s.steps = 20; }},
      {"--until 75.0", [](Settings& s) { s.until = 75; }},
      {"--dt 0.005", [](Settings& s) { s.dt = def::real(0.005); }},
      {"--re 100.0", [](Settings& s) { s.re = def::real(100.0); }},
      {"--diagnostics d;x.csv", [](Settings& s) { s.diagnostics = "d;x.csv"; }},
      {"--diagnostics-every 3", [](Settings& s) {
         s.diagnostics = "d.csv";
         s.diagnostics_every = 3;
       }},
      {"--checkpoint ck.nc", [](Settings& s) { s.checkpoint = "ck.nc"; }},
      {"--checkpoint-every 9", [](Settings& s) { s.checkpoint_every = 9; }},
      {"--checkpoint-keep 3", [](Settings& s) { s.checkpoint_keep = 3; }},
      {"--restart ck.nc", [](Settings& s) { s.restart = "ck.nc"; }},
      {"--output s.nc", [](Settings& s) { s.output = "s.nc"; }},
      {"--output-every 7", [](Settings& s) {
         s.output = "s.nc";
         s.output_every = 7;
       }},
      {"--output-fields vorticity,velocity", [](Settings& s) {
         s.output = "s.nc";
         s.output_velocity = true;
       }},
      {"--output-compress", [](Settings& s) {
         s.output = "s.nc";
         s.output_compress = true;
       }},
      {"--forcing ring", [](Settings& s) { s.forcing = settings::ForcingType::ring; }},
      {"--kf 6.0", [](Settings& s) {
         s.forcing = settings::ForcingType::kolmogorov;
         s.forcing_kf = 6;
       }},
      {"--forcing-amplitude 2.0", [](Settings& s) {
         s.forcing = settings::ForcingType::kolmogorov;
         s.forcing_amplitude = 2;
       }},
      {"--eps 0.2", [](Settings& s) {
         s.forcing = settings::ForcingType::ring;
         s.forcing_eps = def::real(0.2);
       }},
      {"--band 2.0", [](Settings& s) {
         s.forcing = settings::ForcingType::ring;
         s.forcing_band = 2;
       }},
      {"--seed 7", [](Settings& s) {
         s.forcing = settings::ForcingType::ring;
         s.forcing_seed = 7;
       }},
      {"--drag 0.1", [](Settings& s) { s.drag = def::real(0.1); }},
      {"--hyperviscosity 1e-06", [](Settings& s) { s.hyper_nu = def::real(1e-6); }},
      {"--hyper-order 3", [](Settings& s) { s.hyper_order = 3; }},
      {"--dealias 2/3", [](Settings& s) { s.dealias = true; }},
      {"--beta -2.5", [](Settings& s) { s.beta = -2.5f; }},
      {"--scheme etdrk4", [](Settings& s) { s.scheme = "etdrk4"; }},
      {"--precision double", [](Settings& s) { s.precision_double = true; }},
      {"--cfl 0.5", [](Settings& s) { s.cfl = def::real(0.5); }},
      {"--dt-min 0.0001", [](Settings& s) {
         s.cfl = def::real(0.5);
         s.dt_min = def::real(1e-4);
       }},
      {"--dt-max 0.01", [](Settings& s) {
         s.cfl = def::real(0.5);
         s.dt_max = def::real(0.01);
       }},
      {"--init taylor-green:1", [](Settings& s) { s.init = settings::InitType::taylor_green; }},
      {"--init w.nc", [](Settings& s) {
         s.init = settings::InitType::file;
         s.init_file = "w.nc";
       }},
      {"--init-sign usual", [](Settings& s) {
         s.init = settings::InitType::file;
         s.init_file = "w.nc";
         s.init_sign = "usual";
       }},
      {"--init-seed 18446744073709551615", [](Settings& s) { s.seed = 18446744073709551615u; }},
      {"--energy 0.25", [](Settings& s) { s.energy = 0.25; }},
      {"--threads 4", [](Settings& s) { s.threads = 4; }},
      {"--exchange shared", [](Settings& s) { s.exchange = settings::Exchange::shared; }},
      {"--change", [](Settings& s) {
         s.restart = "ck.nc";
         s.change = true;
       }},
      {"--overwrite", [](Settings& s) { s.overwrite = true; }},
      {"--progress eta", [](Settings& s) { s.progress_eta = true; }},
      {"--watchdog 0", [](Settings& s) { s.watchdog = 0; }},
      {"--tracers 2", [](Settings& s) { s.tracers = 2; }},
      {"--tracer-diffusivity 0.001", [](Settings& s) {
         s.tracers = 1;
         s.tracer_kappa = def::real(0.001);
       }},
      {"--tracer-gradient -1.5", [](Settings& s) {
         s.tracers = 1;
         s.tracer_gradient = -1.5f;
       }},
      {"--tracer-init gaussian", [](Settings& s) {
         s.tracers = 1;
         s.tracer_init = "gaussian";
       }},
      {"--shells sp.csv", [](Settings& s) { s.shells = "sp.csv"; }},
      {"--shells-every 5", [](Settings& s) {
         s.shells = "sp.csv";
         s.shells_every = 5;
       }},
  };
  const std::string text = settings::canonical(base);
  EXPECT_EQ(settings::canonical(Settings{}), text);
  EXPECT_EQ(settings::first_difference(text, text), (std::pair<std::string, std::string>{}));
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Settings s = base;
    c.change(s);
    // The entry of the changed setting is among those that differ.
    const std::vector<std::string> mine = entries(settings::canonical(s)), theirs = entries(text);
    ASSERT_EQ(mine.size(), theirs.size());
    bool found = false;
    for (std::size_t k = 0; k < mine.size(); ++k)
      if (mine[k] != theirs[k] && mine[k] == c.entry) found = true;
    EXPECT_TRUE(found);
    const std::string entry = c.entry;
    covered.insert(entry.substr(0, entry.find(' ')));
  }
  // Every option of the table has a case above: a row added to the table
  // without one fails here.
  for (const settings::Setting& r : settings::table())
    if (r.option != nullptr) {
      EXPECT_EQ(covered.count(r.option), 1u) << r.option;
    }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The settings added after files without them (the scheme, the step from
// the flow) are written only when set, so that a run at their defaults
// writes the files of before; a restart compares them all, a file without
// them read as holding the defaults.
TEST(Stored, SettingsAddedLaterAreWrittenOnlyWhenSet) {
  using settings::Settings;
  auto names = [](const std::vector<settings::Named>& v) {
    std::set<std::string> out;
    for (const settings::Named& x : v) out.insert(x.name);
    return out;
  };
  const std::set<std::string> later = {"scheme", "precision", "cfl",          "dt_min",
                                       "dt_max", "beta",      "tracers",      "tracer_kappa",
                                       "tracer_gradient"};
  const Settings base;
  const std::set<std::string> all = names(settings::result_settings(base));
  const std::set<std::string> written = names(settings::written_settings(base));
  for (const std::string& n : later) {
    EXPECT_TRUE(all.count(n) == 1) << n;
    EXPECT_TRUE(written.count(n) == (n == "precision" && def::double_precision ? 1u : 0u)) << n;
  }
  // The domain's four are left out too: its own test below.
  EXPECT_EQ(all.size(), written.size() + later.size() + 4 - (def::double_precision ? 1 : 0));
  Settings s;
  s.scheme = "rk3";
  EXPECT_EQ(names(settings::written_settings(s)).count("scheme"), 1u);
  // The precision is the build's, stored by the double build only.
  EXPECT_EQ(names(settings::written_settings(s)).count("precision"),
            def::double_precision ? 1u : 0u);
  EXPECT_EQ(names(settings::written_settings(s)).count("cfl"), 0u);
  s.cfl = 0.5f;
  const std::set<std::string> adaptive = names(settings::written_settings(s));
  for (const std::string& n : later)
    EXPECT_EQ(adaptive.count(n), n == "dt_min" || n == "beta" || n.rfind("tracer", 0) == 0 ||
                                         (n == "precision" && !def::double_precision)
                                     ? 0u
                                     : 1u)
        << n;
  s.beta = 0.5f;
  EXPECT_EQ(names(settings::written_settings(s)).count("beta"), 1u);
  // The beta term came after runs whose ids must not change: at its default
  // it is no part of the settings that name a run, nor is single precision.
  EXPECT_EQ(names(settings::identity_settings(Settings{})).count("beta"), 0u);
  EXPECT_EQ(names(settings::identity_settings(s)).count("beta"), 1u);
  EXPECT_EQ(names(settings::identity_settings(Settings{})).count("precision"),
            def::double_precision ? 1u : 0u);
  // The tracers: their count and diffusivity (the viscosity's by default)
  // once there are any, the gradient when it is not zero.
  Settings tr;
  tr.tracers = 2;
  const std::set<std::string> traced = names(settings::written_settings(tr));
  EXPECT_EQ(traced.count("tracers"), 1u);
  EXPECT_EQ(traced.count("tracer_kappa"), 1u);
  EXPECT_EQ(traced.count("tracer_gradient"), 0u);
  tr.tracer_gradient = 1;
  EXPECT_EQ(names(settings::written_settings(tr)).count("tracer_gradient"), 1u);
}

// What identifies a run (its id, the owner text of its growing files)
// leaves out the tracers' settings while a run has none, so that the runs
// without tracers keep their ids; a run with tracers names them all.
TEST(Stored, IdentityLeavesOutTracersAtTheirDefaults) {
  using settings::Settings;
  auto names = [](const std::vector<settings::Named>& v) {
    std::set<std::string> out;
    for (const settings::Named& x : v) out.insert(x.name);
    return out;
  };
  const std::set<std::string> tracer = {"tracers", "tracer_kappa", "tracer_gradient"};
  const std::set<std::string> all = names(settings::result_settings(Settings{}));
  const std::set<std::string> plain = names(settings::identity_settings(Settings{}));
  // Beyond the tracers' rows, the beta term and single precision are left out.
  EXPECT_EQ(all.size(), plain.size() + tracer.size() + (def::double_precision ? 1 : 2));
  for (const std::string& n : tracer) EXPECT_EQ(plain.count(n), 0u) << n;
  Settings s;
  s.tracers = 1;
  s.tracer_gradient = 2;
  const std::set<std::string> traced = names(settings::identity_settings(s));
  for (const std::string& n : tracer) EXPECT_EQ(traced.count(n), 1u) << n;
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The domain's settings are stored only when in use: the files of the 2π
// square of n × n points hold what they held before; a rectangle's hold all
// four that it gives, and nx, ny given equal to n read as the default's.
TEST(Stored, DomainSettingsOnlyWhenInUse) {
  auto names = [](const std::vector<settings::Named>& v) {
    std::set<std::string> out;
    for (const settings::Named& x : v) out.insert(x.name);
    return out;
  };
  const std::set<std::string> domain = {"nx", "ny", "lx", "ly"};
  auto count = [&](const std::set<std::string>& of) {
    int k = 0;
    for (const std::string& d : domain) k += int(of.count(d));
    return k;
  };
  const settings::Settings plain;
  EXPECT_EQ(count(names(settings::written_settings(plain))), 0);
  EXPECT_EQ(count(names(settings::attributes(plain, 2))), 0);
  // Compared on restart whatever is stored: a file without them is the default domain.
  EXPECT_EQ(count(names(settings::result_settings(plain))), 4);
  settings::Settings rect;
  const options::Parsed p =
      parse({"--nx", "256", "--ny", "0512", "--lx", "12.566370614359172", "--ly", "3"}, rect);
  EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
  EXPECT_EQ(rect.nx, 256);
  EXPECT_EQ(rect.ny, 0) << "--ny equal to --n is the default's";
  EXPECT_EQ(rect.points_y(), 512);
  EXPECT_EQ(rect.lx, 4 * def::pi);
  EXPECT_TRUE(rect.rectangular());
  const std::set<std::string> stored = names(settings::written_settings(rect));
  EXPECT_EQ(stored.count("nx") + stored.count("lx") + stored.count("ly"), 3u);
  EXPECT_EQ(stored.count("ny"), 0u);
  EXPECT_EQ(count(names(settings::attributes(rect, 2))), 3);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Options, ReadInDecimalAndRoundedOnce) {
  settings::Settings s;
  const options::Parsed p = parse({"--n", "0128", "--steps", "010", "--forcing", "ring", "--seed",
                                   "010", "--init-seed", "010", "--nproc", "02",
                                   // just above the midpoint of 1 and the next float: through
                                   // long double it would be a tie, rounded to 1
                                   "--dt", "1.000000059604644775390625000000001"},
                                  s);
  EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
  EXPECT_EQ(s.n, 128);
  EXPECT_EQ(s.steps, 10);
  EXPECT_EQ(s.forcing_seed, 10u);
  ASSERT_TRUE(s.seed.has_value());
  EXPECT_EQ(*s.seed, 10u);
  EXPECT_EQ(s.nproc, 2);
  // In double the nearest double to the text, as the compiler reads it.
  EXPECT_EQ(s.dt, VORTANE_CONST(std::nextafter(1.0f, 2.0f), 1.000000059604644775390625000000001));
  // The cadences default to the progress line's.
  EXPECT_EQ(s.diagnostics_every, s.plot_freq);
  EXPECT_EQ(s.output_every, s.plot_freq);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Options, ConfigFileRepeatsTheSettings) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--n", "128", "--steps", "300", "--forcing", "ring", "--dealias", "2/3",
       "--hyperviscosity", "1e-8", "--hyper-order", "4", "--drag", "0.01", "--diagnostics",
       "d.csv", "--diagnostics-every", "20", "--output", "s \"x\".nc", "--output-every", "100",
       "--output-fields", "vorticity,velocity", "--output-compress", "--nproc", "auto"},
      {"--run-type", "LES", "--n", "64", "--forcing", "kolmogorov", "--kf", "2",
       "--forcing-amplitude", "0.5", "--checkpoint", "ck.nc", "--checkpoint-every", "50"},
      {"--init-seed", "42", "--energy", "0.002", "--threads", "2", "--exchange", "alltoall"},
      {"--init", "taylor-green:2", "--dt", "0.001", "--re", "1000", "--plot-freq", "7"},
      {"--diagnostics", "--restart", "ck.nc", "--steps", "20000"},
  };
  for (const std::vector<std::string>& args : lines) {
    std::string shown;
    for (const std::string& a : args) shown += a + ' ';
    SCOPED_TRACE(shown);
    settings::Settings s;
    const options::Parsed p = parse(args, s);
    ASSERT_EQ(p.outcome, options::Parsed::run) << p.text;
    const TempFile file(options::config_file(s));
    settings::Settings again;
    const options::Parsed q = parse({"--config", file.path}, again);
    ASSERT_EQ(q.outcome, options::Parsed::run) << q.text << options::config_file(s);
    EXPECT_EQ(settings::first_difference(settings::canonical(again), settings::canonical(s)),
              (std::pair<std::string, std::string>{}));
    EXPECT_EQ(options::config_file(again), options::config_file(s));
    // The command line overrides the file.
    settings::Settings over;
    ASSERT_EQ(parse({"--config", file.path, "--n", "32", "--steps", "5"}, over).outcome,
              options::Parsed::run);
    EXPECT_EQ(over.n, 32);
    EXPECT_EQ(over.steps, 5);
    EXPECT_EQ(over.run_type, s.run_type);
    EXPECT_EQ(over.forcing, s.forcing);
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Options, FaultsOfAFileAreUsageErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"n = 0128\n", nullptr},  // decimal from a file too
      {"n = 100\n", "--n: expected a multiple of 8 from 8 to 16384, got '100'"},
      {"dt = -1\n", "--dt: expected a finite number > 0.0, got '-1'"},
      {"kf = 3\n", "--kf: needs --forcing"},
      {"beta = 1\n", "--beta: needs --scheme cnab2, rk3 or etdrk4"},
      {"no-such-setting = 3\n", "no-such-setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    settings::Settings s;
    const options::Parsed p = parse({"--config", file.path}, s);
    if (c.message == nullptr) {
      EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
      EXPECT_EQ(s.n, 128);
    } else {
      EXPECT_EQ(p.outcome, options::Parsed::error);
      EXPECT_NE(p.text.find(c.message), std::string::npos) << p.text;
      EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;  // one line
    }
  }
  settings::Settings s;
  const options::Parsed p = parse({"--config", "/nonexistent/vortane.toml"}, s);
  EXPECT_EQ(p.outcome, options::Parsed::error);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
