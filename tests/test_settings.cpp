// The table of settings: the canonical text tells every option apart, the
// arguments are read in decimal and rounded once, a configuration file
// printed from a run's settings reads back to the same settings, the
// command line overrides the file, and bad options name their fault.
// Nothing here is collective but the verdicts.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/config.hpp"
#include "driver/options.hpp"
#include "driver/settings.hpp"
#include "mpi_test.hpp"
#include "physics/force.hpp"

using namespace vortane;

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
      // A name no model has yet: the text is the setting's, whatever it names.
      {"--model qg", [](Settings& s) { s.model = "qg"; }},
      {"--filter cut-off", [](Settings& s) { s.filter = "cut-off"; }},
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
      {"--shells-dt 0.5", [](Settings& s) {
         s.shells = "sp.csv";
         s.shells_dt = 0.5f;
       }},
      {"--diagnostics-dt 0.25", [](Settings& s) {
         s.diagnostics = "d.csv";
         s.diagnostics_dt = 0.25f;
       }},
      {"--output-dt 0.1", [](Settings& s) {
         s.output = "s.nc";
         s.output_dt = def::real(0.1);
       }},
      {"--checkpoint-dt 2.0", [](Settings& s) { s.checkpoint_dt = 2; }},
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
                                       "tracer_gradient", "model", "filter"};
  const Settings base;
  const std::set<std::string> all = names(settings::table().result(base));
  const std::set<std::string> written = names(settings::table().written(base));
  for (const std::string& n : later) {
    EXPECT_TRUE(all.count(n) == 1) << n;
    EXPECT_TRUE(written.count(n) == (n == "precision" && def::double_precision ? 1u : 0u)) << n;
  }
  // The domain's four are left out too: its own test below.
  EXPECT_EQ(all.size(), written.size() + later.size() + 4 - (def::double_precision ? 1 : 0));
  Settings s;
  s.scheme = "rk3";
  EXPECT_EQ(names(settings::table().written(s)).count("scheme"), 1u);
  // The precision is the build's, stored by the double build only.
  EXPECT_EQ(names(settings::table().written(s)).count("precision"),
            def::double_precision ? 1u : 0u);
  EXPECT_EQ(names(settings::table().written(s)).count("cfl"), 0u);
  s.cfl = 0.5f;
  const std::set<std::string> adaptive = names(settings::table().written(s));
  // --dt-max, without a bound by default, is written only when given.
  for (const std::string& n : later)
    EXPECT_EQ(adaptive.count(n), n == "dt_min" || n == "dt_max" || n == "beta" || n == "model" ||
                                         n == "filter" ||
                                         n.rfind("tracer", 0) == 0 ||
                                         (n == "precision" && !def::double_precision)
                                     ? 0u
                                     : 1u)
        << n;
  s.dt_max = 0.05f;
  EXPECT_EQ(names(settings::table().written(s)).count("dt_max"), 1u);
  s.beta = 0.5f;
  EXPECT_EQ(names(settings::table().written(s)).count("beta"), 1u);
  // The beta term came after runs whose ids must not change: at its default
  // it is no part of the settings that name a run, nor is single precision.
  EXPECT_EQ(names(settings::table().identity(Settings{})).count("beta"), 0u);
  EXPECT_EQ(names(settings::table().identity(s)).count("beta"), 1u);
  EXPECT_EQ(names(settings::table().identity(Settings{})).count("precision"),
            def::double_precision ? 1u : 0u);
  // The tracers: their count and diffusivity (the viscosity's by default)
  // once there are any, the gradient when it is not zero.
  Settings tr;
  tr.tracers = 2;
  const std::set<std::string> traced = names(settings::table().written(tr));
  EXPECT_EQ(traced.count("tracers"), 1u);
  EXPECT_EQ(traced.count("tracer_kappa"), 1u);
  EXPECT_EQ(traced.count("tracer_gradient"), 0u);
  tr.tracer_gradient = 1;
  EXPECT_EQ(names(settings::table().written(tr)).count("tracer_gradient"), 1u);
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
  const std::set<std::string> all = names(settings::table().result(Settings{}));
  const std::set<std::string> plain = names(settings::table().identity(Settings{}));
  // Beyond the tracers' rows, the beta term, the model, the filter and
  // single precision are left out.
  EXPECT_EQ(all.size(), plain.size() + tracer.size() + (def::double_precision ? 3 : 4));
  for (const std::string& n : tracer) EXPECT_EQ(plain.count(n), 0u) << n;
  Settings s;
  s.tracers = 1;
  s.tracer_gradient = 2;
  const std::set<std::string> traced = names(settings::table().identity(s));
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
  EXPECT_EQ(count(names(settings::table().written(plain))), 0);
  EXPECT_EQ(count(names(settings::table().attributes(plain, 2))), 0);
  // Compared on restart whatever is stored: a file without them is the default domain.
  EXPECT_EQ(count(names(settings::table().result(plain))), 4);
  settings::Settings rect;
  const options::Parsed p =
      parse({"--nx", "256", "--ny", "0512", "--lx", "12.566370614359172", "--ly", "3"}, rect);
  EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
  EXPECT_EQ(rect.nx, 256);
  EXPECT_EQ(rect.ny, 0) << "--ny equal to --n is the default's";
  EXPECT_EQ(rect.points_y(), 512);
  EXPECT_EQ(rect.lx, 4 * def::pi);
  EXPECT_TRUE(rect.rectangular());
  const std::set<std::string> stored = names(settings::table().written(rect));
  EXPECT_EQ(stored.count("nx") + stored.count("lx") + stored.count("ly"), 3u);
  EXPECT_EQ(stored.count("ny"), 0u);
  EXPECT_EQ(count(names(settings::table().attributes(rect, 2))), 3);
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
      {"n = \"0128\"\n", nullptr},  // decimal from a file too, as a string (TOML has no 0128)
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

// Every flag of the table, whatever its form: a bare --flag and true set it,
// false (on the command line or in a file) leaves the run as without it,
// and the command line overrides the file either way.
TEST(Options, FlagsMeanWhatTheySay) {
  struct Case {
    std::string line;  // "" for none; "--X" and "--X=..." are made of it
    const char* file;  // the file's "key = ..." value, or null for no file
    int set;           // 1 set, 0 not set, -1 refused
  };
  const Case cases[] = {
      {"", nullptr, 0},         {"--X", nullptr, 1},       {"--X=true", nullptr, 1},
      {"--X=false", nullptr, 0}, {"", "true", 1},          {"", "false", 0},
      {"--X=false", "true", 0},  {"--X", "false", 1},       {"--X=yes", nullptr, -1},
      {"--X=1", nullptr, -1},    {"", "1", -1},             {"", "\"true\"", -1},
  };
  int flags = 0;
  for (const settings::Setting& r : settings::table()) {
    if (r.option == nullptr || r.toml != settings::Toml::flag) continue;
    ++flags;
    const std::string key = std::string(r.option).substr(2);
    // What the flag needs, given as a file name (--restart, --output).
    std::vector<std::string> needs;
    if (r.needs != nullptr) needs = {r.needs, "x.nc"};
    settings::Settings plain;
    ASSERT_EQ(parse(needs, plain).outcome, options::Parsed::run) << r.option;
    for (const Case& c : cases) {
      std::vector<std::string> args = needs;
      std::string line = c.line;
      if (!line.empty()) args.push_back(r.option + line.substr(3));
      std::unique_ptr<TempFile> file;
      if (c.file != nullptr) {
        file = std::make_unique<TempFile>(key + " = " + c.file + "\n");
        args.insert(args.begin(), {"--config", file->path});
      }
      std::string shown;
      for (const std::string& a : args) shown += a + ' ';
      SCOPED_TRACE(shown + (c.file != nullptr ? key + " = " + c.file : ""));
      settings::Settings s;
      const options::Parsed p = parse(args, s);
      if (c.set < 0) {
        EXPECT_EQ(p.outcome, options::Parsed::error);
        EXPECT_NE(p.text.find(c.file != nullptr ? key : r.option), std::string::npos) << p.text;
        continue;
      }
      ASSERT_EQ(p.outcome, options::Parsed::run) << p.text;
      EXPECT_EQ(r.in_use(s), c.set == 1);
      // Not set, the run is the run without the flag.
      EXPECT_EQ(settings::canonical(s) == settings::canonical(plain), c.set == 0);
    }
    // Given as false, a flag needs nothing.
    settings::Settings s;
    EXPECT_EQ(parse({r.option + std::string("=false")}, s).outcome, options::Parsed::run)
        << r.option;
    if (r.needs != nullptr) {
      EXPECT_EQ(parse({r.option}, s).text,
                fmt::format("vortane: {} requires {} (see --help)\n", r.option, r.needs));
    }
  }
  EXPECT_GE(flags, 3);  // --change, --overwrite, --output-compress at least
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The names a run may be given, printed by --print-config and read back by
// --config to the same settings: quotes of both kinds, '#', backslashes,
// control characters, non-ASCII text.
TEST(Options, ConfigFileNamesRoundTrip) {
  const std::string names[] = {
      "plain.csv",   "a#b.csv",         "s \"x\".nc",      "it's.csv",       "both '\"'.csv",
      "back\\slash", "end\\",           "tab\there.csv",   "line\nbreak.csv", "bell\x07.csv",
      "del\x7f.csv", "d\xc3\xa9j\xc3\xa0.csv", "\xe6\xb8\xa6.csv", "\xf0\x9f\x8c\x80.csv",
      "#", "= \"#\" '#'", "x\\\"y'z",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    settings::Settings s;
    ASSERT_EQ(parse({"--diagnostics", name, "--output", name + ".nc", "--checkpoint",
                     "ck " + name, "--init", name + ".init"},
                    s)
                  .outcome,
              options::Parsed::run);
    const std::string text = options::config_file(s);
    const TempFile file(text);
    settings::Settings again;
    const options::Parsed q = parse({"--config", file.path}, again);
    ASSERT_EQ(q.outcome, options::Parsed::run) << q.text << text;
    EXPECT_EQ(again.diagnostics, name);
    EXPECT_EQ(again.output, name + ".nc");
    EXPECT_EQ(again.checkpoint, "ck " + name);
    EXPECT_EQ(again.init_file, name + ".init");
    EXPECT_EQ(settings::canonical(again), settings::canonical(s));
  }
  // A name that is not UTF-8 cannot be written in TOML: refused, in one line.
  settings::Settings s;
  const options::Parsed p = parse({"--diagnostics", "bad\xff.csv", "--print-config"}, s);
  EXPECT_EQ(p.outcome, options::Parsed::error);
  EXPECT_NE(p.text.find("--diagnostics 'bad\\xff.csv': not UTF-8"), std::string::npos) << p.text;
  EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// What a TOML file may hold: tables that group keys, comments after values,
// '#' within a string, floats rounded once, a seed beyond TOML's integers
// as a string; and its faults, each named with the file, the line and the key.
TEST(Options, ConfigFileIsTOML) {
  struct Case {
    const char* text;
    const char* message;  // the fault after "FILE:", or null when read
  };
  const Case cases[] = {
      {"[grid]\nn = 64\n[physics]\nre = 1000 # a comment\n[physics.forcing]\nforcing = 'ring'\n",
       nullptr},
      {"diagnostics = \"a#b.csv\" # the name holds '#'\n", nullptr},
      {"physics = { re = 1000, dealias = \"2/3\" }\n", nullptr},
      {"n = 64\n\n# a comment\nstepz = 10\n", "4: stepz: no such setting; did you mean steps?"},
      {"[physics]\nrr = 1000\n", "2: rr: no such setting; did you mean re?"},
      {"n = 64\nwhatever = 1\n", "2: whatever: no such setting (see --help)"},
      {"n = 64\nsteps = = 3\n", "2: not TOML: "},
      {"n = 0128\n", "1: not TOML: "},
      {"run-type = LES\n", "1: not TOML: "},
      {"n = 64\n[a]\nn = 32\n", "3: --n: given twice (first on line 1)"},
      {"n = [64]\n", "1: --n: expected a number, got an array"},
      {"\nrun-type = true\n", "2: --run-type: expected a string, got a boolean"},
      {"overwrite = 1\n", "1: --overwrite: expected true or false, got an integer"},
      {"n = 1979-05-27\n", "1: --n: expected a number, got a date"},
      {"n = 100\n", "1: --n: expected a multiple of 8 from 8 to 16384, got '100'"},
      {"run-type = \"les\"\n", "1: --run-type: expected DNS, LES or NONE, got 'les'"},
      {"diagnostics = \"\"\n", "1: --diagnostics: expected a file name, got ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    settings::Settings s;
    const options::Parsed p = parse({"--config", file.path}, s);
    if (c.message == nullptr) {
      EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
      continue;
    }
    EXPECT_EQ(p.outcome, options::Parsed::error);
    EXPECT_EQ(p.text.rfind("vortane: " + file.path + ":" + c.message, 0), 0u) << p.text;
    EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;
  }
  settings::Settings s;
  const TempFile groups(
      "[grid]\nn = 64\n[physics]\nre = 1000\ndiagnostics = \"a#b.csv\"\n"
      "dt = 1.000000059604644775390625000000001\n");
  ASSERT_EQ(parse({"--config", groups.path}, s).outcome, options::Parsed::run);
  EXPECT_EQ(s.n, 64);
  EXPECT_EQ(s.re, 1000);
  EXPECT_EQ(s.diagnostics, "a#b.csv");
  // Rounded once, from the text, as on the command line (Options.ReadInDecimalAndRoundedOnce).
  EXPECT_EQ(s.dt, VORTANE_CONST(std::nextafter(1.0f, 2.0f), 1.000000059604644775390625000000001));
  // What an option on the command line needs may come from the file; a need
  // that neither gives is still refused.
  {
    const TempFile series("output = \"s.nc\"\ndiagnostics = \"d.csv\"\n");
    settings::Settings needs;
    const options::Parsed p = parse(
        {"--config", series.path, "--output-every", "4", "--diagnostics-every", "3"}, needs);
    ASSERT_EQ(p.outcome, options::Parsed::run) << p.text;
    EXPECT_EQ(needs.output, "s.nc");
    EXPECT_EQ(needs.output_every, 4);
    EXPECT_EQ(needs.diagnostics_every, 3);
    const TempFile alone("n = 64\n");
    settings::Settings refused;
    const options::Parsed q = parse({"--config", alone.path, "--output-every", "4"}, refused);
    EXPECT_EQ(q.outcome, options::Parsed::error);
    EXPECT_NE(q.text.find("--output-every requires --output"), std::string::npos) << q.text;
  }
  // The largest seed: past TOML's integers, printed as a string and read back.
  settings::Settings big;
  ASSERT_EQ(parse({"--init-seed", "18446744073709551615"}, big).outcome, options::Parsed::run);
  const std::string printed = options::config_file(big);
  EXPECT_NE(printed.find("init-seed = \"18446744073709551615\"\n"), std::string::npos) << printed;
  const TempFile file(printed);
  settings::Settings again;
  ASSERT_EQ(parse({"--config", file.path}, again).outcome, options::Parsed::run);
  EXPECT_EQ(again.seed, big.seed);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The file of --config is opened once, without waiting, and refused at once
// unless it is a regular file of at most 1 MiB.
TEST(Options, ConfigFileKinds) {
  char dir[] = "/tmp/vortane-config-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  std::ofstream(d + "/big.toml") << std::string(config::max_bytes + 1, '#');
  std::ofstream(d + "/full.toml") << std::string(config::max_bytes - 8, '#') << "\nn = 64\n";
  struct Case {
    std::string path;
    std::string message;  // after "vortane: --config 'PATH': ", or empty when read
  };
  const Case cases[] = {
      {d + "/fifo", "is not a regular file (a FIFO)"},
      {"/dev/zero", "is not a regular file (a character device)"},
      {d, "is a directory"},
      {d + "/missing.toml", "No such file or directory"},
      {d + "/big.toml", "is larger than 1 MiB (1048576 bytes)"},
      {d + "/full.toml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    settings::Settings s;
    const options::Parsed p = parse({"--config", c.path}, s);
    if (c.message.empty()) {
      EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
      EXPECT_EQ(s.n, 64);
      continue;
    }
    EXPECT_EQ(p.outcome, options::Parsed::error);
    EXPECT_EQ(p.text.rfind("vortane: --config '" + c.path + "': " + c.message, 0), 0u) << p.text;
    EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;
  }
  for (const char* f : {"/fifo", "/big.toml", "/full.toml"}) std::remove((d + f).c_str());
  ::rmdir(dir);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// Both seeds take the same range, checked by one function; the energy of
// the seeded field names its bound.
TEST(Options, SeedsAndEnergy) {
  struct Case {
    const char* value;
    const char* message;  // null when taken
  };
  const Case seeds[] = {
      {"0", nullptr},
      {"4294967296", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616", "expected a whole number from 0 to 18446744073709551615, got "},
      {"-1", "expected a whole number from 0 to 18446744073709551615, got '-1'"},
      {"0x10", "expected a whole number from 0 to 18446744073709551615, got '0x10'"},
  };
  for (const char* option : {"--seed", "--init-seed"})
    for (const Case& c : seeds) {
      SCOPED_TRACE(std::string(option) + " " + c.value);
      settings::Settings s;
      const options::Parsed p = parse({"--forcing", "ring", option, c.value}, s);
      if (c.message == nullptr) {
        EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
        EXPECT_EQ(std::string(option) == "--seed" ? s.forcing_seed : s.seed.value_or(1),
                  std::stoull(c.value));
      } else {
        EXPECT_NE(p.text.find(std::string(option) + ": " + c.message), std::string::npos)
            << p.text;
      }
    }
  const Case energies[] = {
      {"1e30", nullptr},
      {"1e-300", nullptr},
      {"1e38", "expected at most 1e30, got '1e38': the squared velocity"},
      {"1e400", "expected at most 1e30, got '1e400'"},
      {"inf", "expected at most 1e30, got 'inf'"},
      {"0", "expected a number > 0, got '0'"},
      {"-1", "expected a number > 0, got '-1'"},
      {"nan", "expected a number > 0, got 'nan'"},
      {"1e-400", "expected a number > 0, got '1e-400'"},
      {"x", "expected a number > 0, got 'x'"},
  };
  for (const Case& c : energies) {
    SCOPED_TRACE(c.value);
    settings::Settings s;
    const options::Parsed p = parse({"--init-seed", "1", "--energy", c.value}, s);
    if (c.message == nullptr)
      EXPECT_EQ(p.outcome, options::Parsed::run) << p.text;
    else
      EXPECT_NE(p.text.find(std::string("--energy: ") + c.message), std::string::npos) << p.text;
  }
  // A ring seed beyond 32 bits is not a step shift of another seed: the
  // step sits in the high half of the key the phases are hashed from.
  const std::uint64_t a = 7, b = a ^ (std::uint64_t(1) << 32);
  int same = 0;
  for (int kx = -3; kx <= 3; ++kx)
    same += force::ring_phase(b, 0, kx, 2) == force::ring_phase(a, 1, kx, 2);
  EXPECT_EQ(same, 0);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The initial fields a restart is given against those its checkpoint
// records: equal ones taken, each difference named with both values.
TEST(Options, RestartGivenItsInitialFields) {
  settings::Origin seeded;
  seeded.init = "seeded:7";
  seeded.energy = 0.002;
  seeded.tracer_init = "gaussian";
  const settings::Origin plain;
  struct Case {
    const settings::Origin* stored;
    std::vector<std::string> args;
    const char* message;  // null when taken
  };
  const Case cases[] = {
      {&seeded, {}, nullptr},
      {&seeded, {"--init-seed", "7", "--energy", "0.002"}, nullptr},
      {&seeded, {"--init-seed", "7", "--energy", "0.002", "--tracers", "1", "--tracer-init",
                 "gaussian"}, nullptr},
      {&plain, {"--init", "random"}, nullptr},
      {&plain, {"--tracers", "1", "--tracer-init", "zero"}, nullptr},
      {&seeded, {"--init-seed", "8", "--energy", "0.002"},
       "--init-seed is 7 in the file, 8 in this run ("},
      {&seeded, {"--init-seed", "7"},
       "--energy is 0.002 in the file, 0.0010312678609948052 in this run ("},
      {&seeded, {"--init-seed", "8", "--energy", "0.5"},
       "--init-seed is 7 in the file, 8 in this run; --energy is 0.002 in the file, 0.5 in "
       "this run ("},
      {&seeded, {"--init", "random"},
       "the initial field is --init-seed 7 --energy 0.002 in the file, --init random in this "
       "run ("},
      {&plain, {"--init-seed", "3"},
       "the initial field is --init random in the file, --init-seed 3 --energy "
       "0.0010312678609948052 in this run ("},
      {&plain, {"--init", "taylor-green:2"},
       "--init is random in the file, taylor-green:2 in this run ("},
      {&seeded, {"--tracers", "1", "--tracer-init", "zero"},
       "--tracer-init is gaussian in the file, zero in this run ("},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + ' ';
    SCOPED_TRACE(shown);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--restart", "ck.nc"});
    settings::Settings s;
    const options::Parsed p = parse(args, s);
    ASSERT_EQ(p.outcome, options::Parsed::run) << p.text;
    const std::string fault = settings::origin_fault(*c.stored, s);
    if (c.message == nullptr)
      EXPECT_EQ(fault, "");
    else
      EXPECT_EQ(fault.rfind(c.message, 0), 0u) << fault;
  }
  // A new run records what its options chose.
  settings::Settings s;
  ASSERT_EQ(parse({"--init-seed", "7", "--energy", "0.002", "--tracers", "1", "--tracer-init",
                   "gaussian"},
                  s)
                .outcome,
            options::Parsed::run);
  const settings::Origin o = settings::origin(s);
  EXPECT_EQ(o.init, seeded.init);
  EXPECT_EQ(o.energy, seeded.energy);
  EXPECT_EQ(o.tracer_init, seeded.tracer_init);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
