// The names a run writes, checked against each other, and arguments cut for
// messages. Nothing here is collective.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mpi_test.hpp"
#include "io/names.hpp"
#include "driver/settings.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Clash, SpellingsOfOneFileAreOneFile) {
  std::string t = (fs::temp_directory_path() / "vortane-names-XXXXXX").string();
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  const fs::path d = t;
  fs::create_directory(d / "sub");
  fs::create_directory_symlink(d, d / "here");
  const std::string snap = (d / "project000.nc").string();
  struct Case {
    std::string diagnostics;
    bool clash;
  };
  const Case cases[] = {
      {snap, true},
      {(d / "." / "project000.nc").string(), true},
      {(d / "sub" / ".." / "project000.nc").string(), true},
      {(d / "here" / "project000.nc").string(), true},  // through a link to the directory
      {(d / "project001.nc").string(), true},           // another process's snapshot
      {(d / "sub" / "project000.nc").string(), false},
      {(d / "project000.nc.csv").string(), false},
      {(d / "absent" / "project000.nc").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostics);
    const std::vector<names::Output> outs = {{"the snapshot of process 0", snap},
                                             {"the snapshot of process 1",
                                              (d / "project001.nc").string()},
                                             {"the diagnostics file", c.diagnostics}};
    const std::string line = names::clash(outs);
    EXPECT_EQ(!line.empty(), c.clash) << line;
    if (c.clash) {
      // The later output first, then the one it clashes with, both by name.
      EXPECT_EQ(line.find("the diagnostics file '" + c.diagnostics +
                          "' is another file of this run: the snapshot of process "),
                0u)
          << line;
    }
  }
  fs::remove_all(d);
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Shown, LongArgumentsCutOnACharacter) {
  EXPECT_EQ(names::shown("project000.nc"), "project000.nc");
  EXPECT_EQ(names::shown(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(names::shown(std::string(100000, 'x')), std::string(60, 'x') + "...");
  // "é" is two bytes: a cut inside it keeps it out whole.
  const std::string accents = std::string(59, 'x') + "\xc3\xa9" + "yyy";
  EXPECT_EQ(names::shown(accents), std::string(59, 'x') + "...");
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

TEST(Canonical, EverySettingTellsTheTextsApart) {
  const settings::Settings base;
  std::vector<std::pair<std::string, settings::Settings>> changed;
  auto with = [&](const char* name, auto change) {
    settings::Settings s = base;
    change(s);
    changed.emplace_back(name, s);
  };
  with("--n 64", [](settings::Settings& s) { s.n = 64; });
  with("--nproc auto", [](settings::Settings& s) { s.nproc = 0; });
  with("--run-type LES", [](settings::Settings& s) { s.run_type = settings::RunType::les; });
  with("--plot-freq 7", [](settings::Settings& s) { s.plot_freq = 7; });
  with("--steps 20", [](settings::Settings& s) { s.steps = 20; });
  with("--dt 0.005", [](settings::Settings& s) { s.dt = 0.005f; });
  with("--re 100", [](settings::Settings& s) { s.re = 100.0f; });
  with("--diagnostics d;x.csv", [](settings::Settings& s) { s.diagnostics = "d;x.csv"; });
  with("--diagnostics-every 3", [](settings::Settings& s) { s.diagnostics_every = 3; });
  with("--checkpoint ck.nc", [](settings::Settings& s) { s.checkpoint = "ck.nc"; });
  with("--checkpoint-every 9", [](settings::Settings& s) { s.checkpoint_every = 9; });
  with("--restart ck.nc", [](settings::Settings& s) { s.restart = "ck.nc"; });
  with("--output s.nc", [](settings::Settings& s) { s.output = "s.nc"; });
  with("--output-every 7", [](settings::Settings& s) { s.output_every = 7; });
  with("--output-fields vorticity,velocity", [](settings::Settings& s) {
    s.output_velocity = true;
  });
  with("--output-compress", [](settings::Settings& s) { s.output_compress = true; });
  with("--forcing ring", [](settings::Settings& s) { s.forcing = settings::ForcingType::ring; });
  with("--kf 6", [](settings::Settings& s) { s.forcing_kf = 6; });
  with("--forcing-amplitude 2", [](settings::Settings& s) { s.forcing_amplitude = 2; });
  with("--eps 0.2", [](settings::Settings& s) { s.forcing_eps = 0.2f; });
  with("--band 2", [](settings::Settings& s) { s.forcing_band = 2; });
  with("--seed 7", [](settings::Settings& s) { s.forcing_seed = 7; });
  with("--drag 0.1", [](settings::Settings& s) { s.drag = 0.1f; });
  with("--hyperviscosity 1e-06", [](settings::Settings& s) { s.hyper_nu = 1e-6f; });
  with("--hyper-order 3", [](settings::Settings& s) { s.hyper_order = 3; });
  with("--dealias 2/3", [](settings::Settings& s) { s.dealias = true; });
  with("--init taylor-green:1", [](settings::Settings& s) {
    s.init = settings::InitType::taylor_green;
  });
  with("--init w.nc", [](settings::Settings& s) {
    s.init = settings::InitType::file;
    s.init_file = "w.nc";
  });
  with("--init-seed 18446744073709551615", [](settings::Settings& s) {
    s.seed = 18446744073709551615u;
  });
  with("--energy 0.25", [](settings::Settings& s) { s.energy = 0.25; });
  with("--threads 4", [](settings::Settings& s) { s.threads = 4; });
  const std::string text = settings::canonical(base);
  EXPECT_EQ(settings::canonical(settings::Settings{}), text);
  EXPECT_EQ(settings::first_difference(text, text), (std::pair<std::string, std::string>{}));
  for (const auto& [entry, s] : changed) {
    SCOPED_TRACE(entry);
    const auto [a, b] = settings::first_difference(settings::canonical(s), text);
    EXPECT_EQ(a, entry);
    EXPECT_NE(b, entry);
    EXPECT_FALSE(b.empty());
  }
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

}  // namespace
