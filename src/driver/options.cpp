#include "driver/options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/grid.hpp"
#include "driver/config.hpp"
#include "io/names.hpp"
#include "io/paths.hpp"
#include "physics/coeffs.hpp"
#include "physics/force.hpp"
#include "timestep/scheme.hpp"
#include "core/threads.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace options {
namespace {

using settings::real_text;

// A usage error: the line, said once.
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

std::vector<std::string> members(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find('|', at), list.size());
    out.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The checks of the physics options against each other and the grid, once
// all are read: the message of the first fault, or an empty text.
std::string physics_fault(const settings::Settings& s, const std::string& init,
                          const std::vector<std::string>& given) {
  using settings::ForcingType;
  auto has = [&](const char* name) {
    return std::find(given.begin(), given.end(), name) != given.end();
  };
  // The band of wavenumber indices both directions hold.
  const int n = std::min(s.points_x(), s.points_y());
  const int kmax = s.dealias ? coeffs::dealias_kmax(n) : n / 2 - 1;
  const char* bound = s.dealias ? "the two-thirds band" : "n/2 - 1";
  if (s.extra_damping() && s.run_type != settings::RunType::dns)
    return "--drag, --hyperviscosity: act through the implicit factor of DNS runs; not with "
           "--run-type LES or NONE";
  // The beta term is a per-mode imaginary rate: a scheme that takes a
  // complex linear part (the split scheme's factor d is real).
  if (const scheme::Facts* f = scheme::find(s.scheme);
      s.beta != 0 && (f == nullptr || !f->takes(scheme::complex_rate)))
    return fmt::format("--beta: needs --scheme {} (the factor of --scheme {} is real)",
                       scheme::takers(scheme::complex_rate), s.scheme);
  // The filters are made for the 2π square of n × n points (their
  // coefficient and cut-off are of its spacing and wavenumbers).
  if (s.filter != "none" && s.rectangular())
    return "--filter: works on the 2pi square of n x n points, not with --lx, --ly, --nx, --ny";
  if (s.cfl > 0 && s.dt_min > s.step_max())
    return fmt::format("--dt-min: {} exceeds the largest step {} (--dt-max)",
                       real_text(s.dt_min), real_text(s.dt_max));
  // A fixed step reaches --until within the bound of --steps, or the run
  // would end short of T.
  if (s.until > 0 && s.cfl == 0 &&
      std::ceil(double(s.until) / double(s.dt)) > double(settings::Settings::max_steps))
    return fmt::format("--until: {} is more than {} steps of --dt {}", real_text(s.until),
                       settings::Settings::max_steps, real_text(s.dt));
  if (s.forcing != ForcingType::ring)
    for (const char* o : {"--eps", "--band", "--seed"})
      if (has(o)) return fmt::format("{}: needs --forcing ring", o);
  if (s.forcing != ForcingType::kolmogorov && has("--forcing-amplitude"))
    return "--forcing-amplitude: needs --forcing kolmogorov";
  if (s.forcing == ForcingType::none && has("--kf")) return "--kf: needs --forcing";
  // The forcings on a rectangle: the Kolmogorov force's kf counts units of
  // 2π/ly, so it needs the wavenumber indices along y; the ring's band lies
  // in |k| itself, within each side's largest wavenumber.
  const int kmax_y = s.dealias ? coeffs::dealias_kmax(s.points_y()) : s.points_y() / 2 - 1;
  const int kmax_x = s.dealias ? coeffs::dealias_kmax(s.points_x()) : s.points_x() / 2 - 1;
  const bool sides = s.lx == def::lx && s.ly == def::ly;
  if (s.forcing == ForcingType::kolmogorov && !sides) {
    if (s.forcing_kf != std::floor(s.forcing_kf) || s.forcing_kf > def::real(kmax_y))
      return fmt::format(
          "--kf: the Kolmogorov force needs a whole number of 2pi/ly from 1 to {} ({}), got {}",
          kmax_y, bound, real_text(s.forcing_kf));
  } else if (s.forcing == ForcingType::kolmogorov) {
    if (s.forcing_kf != std::floor(s.forcing_kf) || s.forcing_kf > def::real(kmax))
      return fmt::format(
          "--kf: the Kolmogorov force needs a whole number from 1 to {} ({}), got {}", kmax, bound,
          real_text(s.forcing_kf));
  }
  if (s.forcing == ForcingType::ring && !sides) {
    const double top = std::min(double(kmax_x) * double(def::lx) / double(s.lx),
                                double(kmax_y) * double(def::lx) / double(s.ly));
    if (double(s.forcing_kf) + 0.5 * double(s.forcing_band) > top)
      return fmt::format("--kf, --band: the ring kf + band/2 = {} lies beyond wavenumber {:.6g} "
                         "of the rectangle ({})",
                         double(s.forcing_kf) + 0.5 * double(s.forcing_band), top, bound);
  } else if (s.forcing == ForcingType::ring) {
    if (double(s.forcing_kf) + 0.5 * double(s.forcing_band) > double(kmax))
      return fmt::format("--kf, --band: the ring kf + band/2 = {} lies beyond wavenumber {} ({})",
                         double(s.forcing_kf) + 0.5 * double(s.forcing_band), kmax, bound);
  }
  if (s.forcing == ForcingType::ring) {
    if (force::Ring(grid::make(s.points_x(), s.points_y(), s.lx, s.ly, 1, 0), s.forcing_kf, s.forcing_band, s.forcing_eps, s.dt, 0)
            .modes() == 0)
      return fmt::format("--kf, --band: no wavenumber of the grid within {} +- {}",
                         real_text(s.forcing_kf), real_text(0.5f * s.forcing_band));
  }
  if (s.output_tracer && s.tracers == 0)
    return "--output-fields: tracer needs --tracers";
  if (s.init == settings::InitType::taylor_green && s.init_k > kmax)
    return fmt::format("--init: the Taylor-Green wavenumber must be from 1 to {} ({}), got '{}'",
                       kmax, bound, init);
  return {};
}

// The message for the first argument of argv that looks like an option but
// is none ("--step"), with the nearest option when one is near; empty when
// every such argument is an option (the extra argument is then a value).
std::string unknown_option(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  for (const CLI::Option* o : app.get_options())
    for (const std::string& l : o->get_lnames()) known.push_back("--" + l);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") break;
    if (a.size() < 3 || a.substr(0, 2) != "--") continue;
    a = a.substr(0, a.find('='));
    if (std::find(known.begin(), known.end(), a) != known.end()) continue;
    if (const std::string* near = config::nearest(a, known))
      return fmt::format("{}: no such option; did you mean {}?", names::shown(a), *near);
    return fmt::format("{}: no such option", names::shown(a));
  }
  return {};
}

}  // namespace

namespace {

// Whether a number's text is a TOML number as it is: a TOML integer holds
// at most 2^63 - 1, so that a larger seed is written as a string.
bool toml_number(const std::string& a) {
  if (a.empty() || a.find_first_not_of("0123456789") != std::string::npos) return true;
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
  return ec == std::errc() && p == a.data() + a.size();
}

// Why s cannot be written as a configuration file: the first text that is
// not UTF-8, which no TOML file holds.
std::string unwritable(const settings::Settings& s) {
  for (const settings::Setting& r : settings::table())
    if (r.option != nullptr && r.toml == settings::Toml::text && (r.in_use == nullptr || r.in_use(s)))
      if (config::toml_string(r.arg(s)).empty()) {
        // Every byte past ASCII shown as \xNN: the text is not UTF-8.
        std::string bytes;
        for (const char c : r.arg(s))
          bytes += static_cast<unsigned char>(c) < 0x80
                       ? std::string(1, c)
                       : fmt::format("\\x{:02x}", unsigned(static_cast<unsigned char>(c)));
        return fmt::format("{} {}: not UTF-8, which a TOML file cannot hold", r.option,
                           paths::quoted(bytes));
      }
  return {};
}

// The table made into CLI11's options, each read as text: CLI11's own
// conversions would read a leading zero as octal and round a real twice
// (through long double). A flag's text is "true" for a bare --flag, else
// its argument (--flag=false).
struct Cli {
  CLI::App app;
  std::vector<std::string> texts;
  std::vector<CLI::Option*> opts;
  bool self_test = false, print_config = false;
  std::string config;

  // needs: whether an option's need of another is checked. The command
  // line is first read without it, since a --config file may supply what an
  // option needs; the final reading checks it.
  Cli(const settings::Settings& defaults, bool needs)
      : app(fmt::format("Vortane {}: 2-D turbulence, decaying or forced, incompressible "
                        "Navier-Stokes on a doubly periodic square, pseudo-spectral in single "
                        "precision (or double), on MPI processes that share the grid by slabs.",
                        VORTANE_VERSION),
            "vortane") {
    const auto rows = settings::table();
    texts.resize(rows.size());
    opts.resize(rows.size(), nullptr);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const settings::Setting& r = rows[k];
      if (r.option == nullptr) continue;
      const bool flag = r.toml == settings::Toml::flag;
      CLI::Option* o = flag ? app.add_flag(r.option, texts[k], r.help)
                            : app.add_option(r.option, texts[k], r.help);
      if (r.members != nullptr) o->check(CLI::IsMember(members(r.members)));
      // A flag's argument is checked once it is read (check_flags).
      if (r.check != nullptr && !flag)
        o->transform(CLI::Validator([f = r.check](std::string& t) { return f(t); },
                                    r.range != nullptr ? r.range : ""));
      if (r.type_name != nullptr && !flag) o->type_name(r.type_name);
      if (r.optional_value != nullptr) o->expected(0, 1)->default_str(r.optional_value);
      if (r.show_default) o->default_str(r.arg(defaults));
      // A flag given as false needs nothing (check_flags).
      if (needs && r.needs != nullptr && !flag) o->needs(app.get_option(r.needs));
      if (r.excludes != nullptr) o->excludes(app.get_option(r.excludes));
      opts[k] = o;
    }
    app.add_flag("--self-test", self_test,
                 "Run the built-in physics checks on a small grid, print their table and exit");
    app.add_option("--config", config,
                   "Read the settings from the TOML file FILE (key = value, the key an option's "
                   "name without its dashes, tables only grouping keys); the command line "
                   "overrides the file")
        ->type_name("FILE");
    app.add_flag("--print-config", print_config,
                 "Print the settings of the run as a file that --config reads, and exit");
    app.set_version_flag("--version",
                         fmt::format("vortane {} ({})", VORTANE_VERSION, version_date));
  }

  // Whether option k of the table is given.
  bool given(std::size_t k) const { return opts[k] != nullptr && opts[k]->count() > 0; }
};

// CLI11's parse of args (args[0] the program) into c: an error or the
// answer to --help or --version, else nothing.
std::optional<Parsed> parse_args(Cli& c, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = int(args.size());
  const std::string version = fmt::format("vortane {} ({})\n", VORTANE_VERSION, version_date);
  try {
    c.app.parse(argc, argv.data());
  } catch (const CLI::CallForHelp&) {
    return Parsed{Parsed::answer, c.app.help(), "--help"};
  } catch (const CLI::CallForAllHelp&) {
    return Parsed{Parsed::answer, c.app.help(), "--help"};
  } catch (const CLI::CallForVersion&) {
    return Parsed{Parsed::answer, version, "--version"};
  } catch (const CLI::ExtrasError& e) {
    std::string what = unknown_option(c.app, argc, argv.data());
    if (what.empty()) what = with_arguments_cut(e.what(), argc, argv.data());
    return Parsed{Parsed::error, fmt::format("vortane: {} (see --help)\n", what), {}};
  } catch (const CLI::ParseError& e) {
    return Parsed{Parsed::error,
                  fmt::format("vortane: {} (see --help)\n",
                              with_arguments_cut(e.what(), argc, argv.data())),
                  {}};
  }
  return std::nullopt;
}

// The argument text of a setting read from a file, checked as the command
// line's is: the fault, or empty.
std::string file_fault(const settings::Setting& r, std::string& text) {
  if (r.members != nullptr) {
    const std::vector<std::string> m = members(r.members);
    if (std::find(m.begin(), m.end(), text) != m.end()) return {};
    std::string list;
    for (std::size_t k = 0; k < m.size(); ++k)
      list += (k == 0 ? "" : k + 1 == m.size() ? " or " : ", ") + m[k];
    return fmt::format("expected {}, got '{}'", list, names::shown(text));
  }
  if (r.optional_value != nullptr && text.empty()) return "expected a file name, got ''";
  return r.check != nullptr ? r.check(text) : std::string();
}

}  // namespace

Parsed parse(int argc, char** argv, settings::Settings& s) {
  s.threads = threads::from_environment(settings::max_threads);
  const settings::Settings defaults = s;
  const auto rows = settings::table();
  std::vector<std::string> args(argv, argv + argc);

  // --help and --version are answered whatever else the command line holds
  // (CLI11 would report a bad value met before them instead); the first of
  // them counts, and nothing after "--" is an option.
  auto cli = std::make_unique<Cli>(defaults, false);
  const std::string version = fmt::format("vortane {} ({})\n", VORTANE_VERSION, version_date);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") return {Parsed::answer, cli->app.help(), "--help"};
    if (a == "--version") return {Parsed::answer, version, "--version"};
  }
  if (std::optional<Parsed> p = parse_args(*cli, args)) return *p;
  // The settings of a --config file are read once the command line is, and
  // put before it as its own arguments, so that both meet the same checks
  // and the command line overrides the file.
  if (!cli->config.empty()) {
    config::File file = config::read(cli->config);
    if (!file.fault.empty()) return usage_error("vortane: {} (see --help)\n", file.fault);
    std::vector<std::string> merged{args[0]};
    for (config::Item& item : file.items) {
      const settings::Setting* r = settings::find(item.option);
      if (cli->given(std::size_t(r - rows.data()))) continue;
      if (const std::string f = file_fault(*r, item.text); !f.empty())
        return usage_error("vortane: {}:{}: {}: {} (see --help)\n",
                           names::shown(cli->config), item.line, item.option, f);
      merged.push_back(item.option + "=" + item.text);
    }
    merged.insert(merged.end(), args.begin() + 1, args.end());
    cli = std::make_unique<Cli>(defaults, true);
    if (std::optional<Parsed> p = parse_args(*cli, merged)) return *p;
  } else {
    cli = std::make_unique<Cli>(defaults, true);
    if (std::optional<Parsed> p = parse_args(*cli, args)) return *p;
  }
  std::vector<std::string> given;
  for (const CLI::Option* o : cli->app.get_options())
    if (o->count() > 0) given.push_back(o->get_name());
  // A restart continues the stored flow: the initial fields it is given
  // must be the checkpoint's (checkpoint::read).
  for (const char* o : {"--init", "--init-seed", "--energy", "--tracer-init"})
    if (std::find(given.begin(), given.end(), o) != given.end()) s.initial_given.push_back(o);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!cli->given(k)) continue;
    const settings::Setting& r = rows[k];
    std::string& text = cli->texts[k];
    // CLI11 takes an empty argument for no file, which would turn the
    // series off while its cadence is accepted.
    if (r.optional_value != nullptr && text.empty())
      return usage_error("vortane: {}: expected a file name, got '' (see --help)\n", r.option);
    if (r.toml == settings::Toml::flag)
      if (const std::string f = r.check(text); !f.empty())
        return usage_error("vortane: {}: {} (see --help)\n", r.option, f);
    r.set(text, s);
  }
  // A flag set true needs what it needs; given as false it is not set.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const settings::Setting& r = rows[k];
    if (r.toml == settings::Toml::flag && r.needs != nullptr && r.in_use(s) &&
        cli->app.get_option(r.needs)->count() == 0)
      return usage_error("vortane: {} requires {} (see --help)\n", r.option, r.needs);
  }
  // Points along x or y equal to n are the default's: one canonical text.
  if (s.nx == s.n) s.nx = 0;
  if (s.ny == s.n) s.ny = 0;
  // A cadence not given in steps nor in model time is the progress cadence.
  if (s.diagnostics_every == 0 && s.diagnostics_dt == 0) s.diagnostics_every = s.plot_freq;
  if (s.output_every == 0 && s.output_dt == 0) s.output_every = s.plot_freq;
  if (s.shells_every == 0 && s.shells_dt == 0) s.shells_every = s.plot_freq;

  const std::string& init = cli->texts[std::size_t(settings::find("--init") - rows.data())];
  if (s.init == settings::InitType::taylor_green && init.size() > 12 &&
      !(s.init_k >= 1 && s.init_k <= std::min(s.points_x(), s.points_y())))
    return usage_error(
        "vortane: --init: expected taylor-green:K with K a whole number, got '{}' (see "
        "--help)\n",
        names::shown(init));
  if (cli->self_test) {
    // --precision chooses the build the self-test checks.
    const auto precision = std::count(given.begin(), given.end(), "--precision");
    if (given.size() > std::size_t(1 + precision))
      return usage_error("vortane: --self-test: runs alone, without other options (see --help)\n");
    Parsed p;
    p.self_test = true;
    return p;
  }
  // A count of threads from the environment is checked as --threads would
  // be, unless --threads is given.
  if (std::find(given.begin(), given.end(), "--threads") == given.end())
    if (const std::string fault = threads::environment_fault(settings::max_threads); !fault.empty())
      return usage_error("vortane: {} (see --help)\n", fault);
  if (const std::string fault = physics_fault(s, init, given); !fault.empty())
    return usage_error("vortane: {} (see --help)\n", fault);
  if (cli->print_config) {
    std::string text = config_file(s);
    if (text.empty())
      return usage_error("vortane: --print-config: {} (see --help)\n", unwritable(s));
    return {Parsed::answer, std::move(text), "--print-config\n" + settings::canonical(s)};
  }
  return {};
}

std::string config_file(const settings::Settings& s) {
  std::string text = fmt::format(
      "# The settings of a Vortane {} run: vortane --config FILE repeats it.\n", VORTANE_VERSION);
  for (const settings::Setting& r : settings::table()) {
    if (r.option == nullptr) continue;
    if (r.in_use != nullptr && !r.in_use(s)) continue;
    const std::string a = r.arg(s);
    std::string value = a;
    if (r.toml == settings::Toml::text || !toml_number(a)) {
      value = config::toml_string(a);
      if (value.empty()) return {};
    }
    text += fmt::format("{} = {}\n", std::string_view(r.option).substr(2), value);
  }
  return text;
}

}  // namespace options

}  // namespace VORTANE_PRECISION
}  // namespace vortane
