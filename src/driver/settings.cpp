/*
 * Holds one constant table of the run's settings and derives from it the lookup of an option, the
 * text that identifies a run, and the banner. An argument passes first through its row's check,
 * which returns a fault text, empty when the argument is good, and may rewrite the argument in
 * plain decimal; the row's setter then reads it into Settings without testing it again, so the
 * check has to come first. In the other direction, the rows turn a filled Settings back into
 * arguments, stored values and banner lines. The canonical text ends each entry with a NUL, and
 * the comparison of two such texts splits them there, so both depend on the order of the rows.
 */
#include "driver/settings.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/grid.hpp"
#include "io/names.hpp"
#include "physics/coeffs.hpp"
#include "physics/filt.hpp"
#include "physics/seeded.hpp"
#include "models/model.hpp"
#include "timestep/scheme.hpp"

namespace vortane {
// The macro supplies the namespace's name. As the namespace is inline, callers write
// vortane::settings::find without it, but the name is still part of each symbol, so objects built
// with different names can be linked into one program without their symbols clashing.
inline namespace VORTANE_PRECISION {

namespace settings {

namespace {

// The checks and conversions of the arguments, written once. Whole numbers
// are read in decimal (a leading zero is not octal) and reals straight to
// the precision of the build (the nearest def::real to the text, rounded
// once: in single not through double), so that an argument gives the same
// bits whichever way it came.

std::string whole(std::string& text, long long max, long long min = 1) {
  // Limits and value are all long long, so the largest limit used here, INT_MAX, leaves ample room
  // and a larger number is compared correctly before it is narrowed. The lower limit is 1 unless
  // the caller gives another: the watchdog passes 0, because there 0 means never.
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // Four ways to fail share one message: no digits or too many for a long long (ec), something
  // left after the digits (p short of end), and a value below or above the limits. from_chars
  // skips no blanks and takes no plus sign, so ' 5', '+5' and '5 ' are refused, as is '5.0', where
  // reading stops at the point.
  if (ec != std::errc() || p != end || value < min || value > max)
    return fmt::format("expected a whole number from {} to {}, got '{}'", min, max,
                       names::shown(text));
  // The argument is replaced by its plain decimal form only after it has passed: '007' becomes
  // '7', while a refused text stays as the user wrote it for the message. Two spellings of one
  // number therefore give the same text from here on.
  text = std::to_string(value);
  return {};
}

// Checks a real argument against a lower bound: `strict` refuses the bound itself, otherwise it is
// allowed. The text is left as it was, unlike that of a whole number, because the setter reads it
// again with the same from_chars into the same type and so gets the very bits tested here.
std::string real(std::string& text, def::real lo, bool strict) {
  def::real value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts 'inf' and 'nan' as numbers, so the finite test is needed besides ec. A
  // number too large for the precision of the build is caught by ec: '1e39' is refused in single
  // and accepted in double. The bounds are written as !(value > lo) and !(value >= lo), which also
  // fail for a NaN.
  if (ec != std::errc() || p != end || !std::isfinite(value) ||
      (strict ? !(value > lo) : !(value >= lo)))
    return fmt::format("expected a finite number {} {}, got '{}'", strict ? ">" : ">=",
                       real_text(lo), text);
  return {};
}
// For settings where zero has no meaning as an argument, such as a length, a time step or a
// Reynolds number. Several of them, cfl and the cadences in model time among them, use a stored 0
// as the sign of 'not given', and this check keeps a user from entering that 0.
std::string positive(std::string& text) { return real(text, 0, true); }
// For coefficients where zero is a proper choice that turns a term off, such as the drag, or that
// sets no lower limit, as with dt_min.
std::string non_negative(std::string& text) { return real(text, 0, false); }

// A grid size: a multiple of 8 from 8 to 16384, put in decimal form.
std::string grid_size(std::string& t) {
  // Parsing and range are separate questions: from_chars settles whether the whole text is a
  // number, grid::valid_size whether that number can be a grid size. '0512' passes and leaves as
  // '512', while '500' is refused, since 500 = 62·8 + 4.
  long long value = 0;
  const char* end = t.data() + t.size();
  const auto [p, ec] = std::from_chars(t.data(), end, value);
  if (ec != std::errc() || p != end || !grid::valid_size(value))
    return fmt::format("expected a multiple of 8 from 8 to 16384, got '{}'", names::shown(t));
  t = std::to_string(value);
  return {};
}

// Only the empty text is refused. Whether the file exists or can be written is not looked at here,
// so a wrong path passes this check and has to be met where the file is opened.
std::string file_name(std::string& text) {
  return text.empty() ? std::string("expected a file name") : std::string();
}

// A flag's argument: "true" or "false" (a bare --flag is "true").
std::string flag_fault(std::string& text) {
  // The comparison is exact: 'True', 'yes' and '1' are refused. That matters because the setters
  // of the flags test only for t == "true" and would read any other word as false without a word
  // to the user.
  if (text == "true" || text == "false") return {};
  return fmt::format("expected true or false, got '{}'", names::shown(text));
}

// The kinetic energy of the seeded field. The bound leaves the squared
// velocity (2 E0 on average) eight decades below the largest single-precision
// number, room for the wavenumbers and the transform sums of the nonlinear
// term; at E0 = 1e38 the square alone overflows.
std::string energy_fault(std::string& t) {
  // The energy is read as a double in both precisions. Three kinds of bad input are first turned
  // into a value that the two tests below can sort, so that an energy too large gets the message
  // about the bound and the rest get the message about a number above zero.
  double value = 0;
  const char* end = t.data() + t.size();
  const auto [p, ec] = std::from_chars(t.data(), end, value);
  // from_chars reports out of range both for numbers too large and for numbers too small, and
  // leaves `value` untouched, so strtod is asked which it was. '1e400' gives +HUGE_VAL and fails
  // the upper bound; '-1e400' gives -HUGE_VAL and '1e-400' gives 0, and both fail the lower one.
  // The test of p == end comes first so that '1e400x' is treated as malformed instead.
  if (p == end && ec == std::errc::result_out_of_range)
    value = std::strtod(t.c_str(), nullptr);  // +-HUGE_VAL past the doubles, else below them
  else if (p != end || ec != std::errc())
    value = std::nan("");
  // Written as !(value > 0) and not as value <= 0 because a NaN compares false with everything:
  // only this form refuses both the NaN set above for malformed text and a 'nan' typed by the
  // user.
  if (!(value > 0))
    return fmt::format("expected a number > 0, got '{}'", names::shown(t));
  // An argument of 'inf' reaches this test, since from_chars reads it without an error, and is
  // refused here as too large.
  if (value > max_energy)
    return fmt::format("expected at most 1e30, got '{}': the squared velocity of a larger "
                       "energy nears the largest single-precision number",
                       names::shown(t));
  return {};
}

// A seed, of the ring's phases or of the initial field: any 64-bit whole
// number, in decimal, which the checkpoint and the series store as text.
std::string seed_fault(std::string& t) {
  // Reading into an unsigned type makes from_chars refuse a minus sign, so '-1' is an error and
  // does not wrap round to 18446744073709551615. That number itself is accepted, and one more is
  // out of range. Zero is a seed like the others, which is why no test of the value follows.
  std::uint64_t value = 0;
  const char* end = t.data() + t.size();
  const auto [p, ec] = std::from_chars(t.data(), end, value);
  if (ec != std::errc() || p != end)
    return fmt::format("expected a whole number from 0 to 18446744073709551615, got '{}'",
                       names::shown(t));
  // The seed is compared and stored as text, so '007' has to become '7' here: the two name the
  // same flow and must not look like two different runs.
  t = std::to_string(value);
  return {};
}

// Reads an argument that a check has already passed, for the setters. Errors are ignored: a text
// that cannot be read, or that does not fit T, gives T's zero. The range of a row's check must
// therefore fit inside the T its setter asks for; the whole-number options read as int stop at
// INT_MAX or below for this reason.
template <class T>
T number(const std::string& text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The banner's line of the outputs written in model time, empty when
// every cadence is in steps: with a fixed step an output time falls between
// steps, and the write comes at the first step at or past it.
std::string cadence_banner(const Settings& s) {
  // Collects the outputs with a cadence in model time into one line. With a series every 0.5 and
  // checkpoints every 10, the list is 'series 0.5, checkpoint 10', followed by the words on how
  // the times are met. The separator is put in front of an item when the text already holds one,
  // so the first item gets none.
  std::string text;
  auto add = [&](const char* what, bool on, def::real dt) {
    if (on && dt > 0) text += fmt::format("{}{} {}", text.empty() ? "" : ", ", what, real_text(dt));
  };
  add("series", !s.output.empty(), s.output_dt);
  add("diagnostics", !s.diagnostics.empty(), s.diagnostics_dt);
  add("shells", !s.shells.empty(), s.shells_dt);
  // The checkpoint needs no file name to be listed, unlike the three outputs above: without
  // --checkpoint the name checkpoint.nc is used, so a cadence alone is enough.
  add("checkpoint", true, s.checkpoint_dt);
  // The empty text is returned before the sentence is built, so banner() prints no line at all for
  // a run whose cadences are in steps.
  if (text.empty()) return text;
  return fmt::format("Outputs every T of model time: {} ({})\n", text,
                     s.cfl > 0 ? "the step lands on each time"
                               : "at the first step at or past each time");
}

// The inverse of the setter of --output-fields: it writes the list in one fixed order, whatever
// order the user gave. 'tracer,vorticity' comes back as 'vorticity,tracer', so two runs that ask
// for the same fields have the same canonical text.
std::string fields_arg(const Settings& s) {
  // The last two cases settle what an empty choice means. With none of the four flags set the
  // result is 'vorticity'; with only zonal or tracer set it is empty here, and the lines below add
  // the word without a leading comma. Velocity alone is tested before vorticity, because by then
  // the case of both has been taken.
  std::string t = s.output_vorticity && s.output_velocity ? "vorticity,velocity"
                  : s.output_velocity                     ? "velocity"
                  : s.output_vorticity || (!s.output_zonal && !s.output_tracer) ? "vorticity"
                                                                                : "";
  if (s.output_zonal) t += t.empty() ? "zonal" : ",zonal";
  if (s.output_tracer) t += t.empty() ? "tracer" : ",tracer";
  return t;
}

// A list of fields of a frame: vorticity, velocity, zonal and tracer, each
// at most once, separated by commas.
std::string fields_fault(std::string& t) {
  // The count sizes both the names and the marks of those already seen, so a new field has to be
  // added to the three lines here together, and also to fields_arg and to the setter of
  // --output-fields.
  constexpr int count = 4;
  bool seen[count] = {false, false, false, false};
  const char* const names[count] = {"vorticity", "velocity", "zonal", "tracer"};
  // The test is at <= size, not <, so that an empty last item is still looked at. For 'zonal,' the
  // second round starts at 6, the size of the text, finds an empty word and refuses it; an empty
  // argument is refused in the same way in the first round. For 'zonal' the position moves to 6,
  // past the size 5, and the loop ends.
  for (std::size_t at = 0; at <= t.size();) {
    // find gives npos, the largest size there is, when no comma is left, and the minimum turns
    // that into the end of the text.
    const std::size_t end = std::min(t.find(',', at), t.size());
    const std::string_view f = std::string_view(t).substr(at, end - at);
    int k = 0;
    while (k < count && f != names[k]) ++k;
    // k == count means that the word is none of the four; the test stands first because seen[k]
    // would then lie outside the array. A word given twice is refused here too, so 'zonal,zonal'
    // is an error.
    if (k == count || seen[k])
      return fmt::format("expected vorticity, velocity, zonal, tracer or a list of them "
                         "separated by commas, got '{}'",
                         names::shown(t));
    seen[k] = true;
    at = end + 1;
  }
  return {};
}

// The word that --exchange takes for each choice, used for the argument form of the setting. The
// last word covers the automatic choice, which the setter likewise reaches as its last case.
std::string exchange_arg(Exchange e) {
  return e == Exchange::alltoall ? "alltoall" : e == Exchange::shared ? "shared" : "auto";
}

using F = ForcingType;

// The help of --beta, naming the schemes that take its imaginary rate.
const char* beta_help() {
  // The rows keep plain pointers to their help texts, so the string built here must outlive them.
  // As a static it is made once, at the first call, and lasts until the program ends; c_str() of a
  // temporary would leave the row with a dangling pointer. The schemes named come from the
  // registry, so a scheme that gains the property appears without a change here.
  static const std::string text =
      fmt::format("Planetary vorticity gradient B of the beta-plane term B v (Rossby waves; "
                  "--scheme {})",
                  scheme::takers(scheme::complex_rate));
  return text.c_str();
}

// One row per setting. The order is that of the help and of the stored
// settings: the result settings first, then the other attributes of the
// series (a checkpoint or series written by an older build holds them in
// this order). `line` orders the banner.
const Setting rows[] = {
    {.option = "--n", .help = "Grid points per direction", .type_name = "INT",
     .members = nullptr, .range = "8..16384",
     .check = [](std::string& t) -> std::string {
       // The same test and message as grid_size, which serves --nx and --ny: a change to the sizes
       // allowed or to the wording has to be made in both places to keep the three options alike.
       long long value = 0;
       const char* end = t.data() + t.size();
       const auto [p, ec] = std::from_chars(t.data(), end, value);
       if (ec != std::errc() || p != end || !grid::valid_size(value))
         return fmt::format("expected a multiple of 8 from 8 to 16384, got '{}'",
                            names::shown(t));
       t = std::to_string(value);
       return {};
     },
     .set = [](const std::string& t, Settings& s) { s.n = number<int>(t); },
     .arg = [](const Settings& s) { return std::string(std::to_string(s.n)); },
     .show_default = true, .name = "n", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.n); }, .shape = true,
     .line = 1,
     .banner = [](const Settings& s, int) { return fmt::format("N = {}\n", s.n); }},
    // The domain: the 2π square of n × n points unless these are given. A
    // file of the default domain stores none of them; nx, ny are stored as
    // given, 0 for "as n" (an nx equal to n is read as 0).
    {.option = "--nx", .help = "Grid points along x (default: --n)", .type_name = "INT",
     .members = nullptr, .range = "8..16384", .check = grid_size,
     .set = [](const std::string& t, Settings& s) { s.nx = number<int>(t); },
     .arg = [](const Settings& s) { return std::to_string(s.points_x()); },
     .in_use = [](const Settings& s) { return s.nx != 0; },
     .name = "nx", .stored = Stored::domain,
     .value = [](const Settings& s, int) { return Value(s.nx); }, .shape = true},
    {.option = "--ny", .help = "Grid points along y (default: --n)", .type_name = "INT",
     .members = nullptr, .range = "8..16384", .check = grid_size,
     .set = [](const std::string& t, Settings& s) { s.ny = number<int>(t); },
     .arg = [](const Settings& s) { return std::to_string(s.points_y()); },
     .in_use = [](const Settings& s) { return s.ny != 0; },
     .name = "ny", .stored = Stored::domain,
     .value = [](const Settings& s, int) { return Value(s.ny); }, .shape = true},
    {.option = "--lx", .help = "Length of the periodic domain along x", .type_name = "FLOAT",
     .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.lx = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.lx)); },
     .in_use = [](const Settings& s) { return s.lx != def::lx; },
     .show_default = true, .name = "lx", .stored = Stored::domain,
     .value = [](const Settings& s, int) { return Value(s.lx); }, .shape = true,
     .line = 1,
     .banner = [](const Settings& s, int) {
       // Nothing for the 2π square of n × n points.
       return s.rectangular() ? fmt::format("Domain = {} x {}, {} x {} points\n", real_text(s.lx),
                                            real_text(s.ly), s.points_x(), s.points_y())
                              : std::string();
     }},
    {.option = "--ly", .help = "Length of the periodic domain along y", .type_name = "FLOAT",
     .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.ly = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.ly)); },
     .in_use = [](const Settings& s) { return s.ly != def::ly; },
     .show_default = true, .name = "ly", .stored = Stored::domain,
     .value = [](const Settings& s, int) { return Value(s.ly); }, .shape = true},
    {.option = "--dt", .help = "Time step", .type_name = "FLOAT", .members = nullptr,
     .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.dt = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.dt)); },
     .show_default = true, .name = "dt", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.dt); },
     .line = 2,
     .banner = [](const Settings& s, int) { return fmt::format("dt = {}\n", real_text(s.dt)); }},
    {.option = "--re", .help = "Reynolds number R: viscosity 1/R", .type_name = "FLOAT",
     .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.re = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.re)); },
     .show_default = true, .name = "re", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.re); },
     .line = 3,
     .banner = [](const Settings& s, int) { return fmt::format("Re = {}\n", real_text(s.re)); }},
    {.option = "--run-type",
     .help = "Dissipation of each step: DNS (Crank-Nicolson viscous factor), LES (Smagorinsky "
             "sub-grid stress) or NONE (advection and projection only)",
     .type_name = "TEXT", .members = "DNS|LES|NONE", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) {
       // The row has no check of its own; its words are those listed in `members`. DNS and LES are
       // compared for and anything else ends as `none`, so a word added to `members` must also be
       // added here or it would silently select a run without dissipation.
       s.run_type = t == "LES" ? RunType::les : t == "DNS" ? RunType::dns : RunType::none;
     },
     .arg = [](const Settings& s) { return std::string(std::string(run_type_name(s.run_type))); },
     .toml = Toml::text, .show_default = true, .name = "run_type", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(std::string(run_type_name(s.run_type))); },
     .shape = true, .line = 7,
     .banner = [](const Settings& s, int) {
       // The banner takes its wording from run_type_text, while the argument and the stored value
       // take theirs from run_type_name. The two serve different readers: the name has to stay a
       // word that the setter can read back.
       return fmt::format("Run type: {}\n", run_type_text(s.run_type));
     }},
    {.option = "--forcing",
     .help = "Body force: none, kolmogorov (fx = F sin(kf y), steady) or ring (random phases "
             "on the band |k| = kf +- band/2, renewed every step, injecting eps)",
     .type_name = "TEXT", .members = "none|kolmogorov|ring", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) {
       // As with the run type, the last case takes every word not compared for, so a new forcing
       // needs a case here as well as a word in `members`.
       s.forcing = t == "ring" ? F::ring : t == "kolmogorov" ? F::kolmogorov : F::none;
     },
     .arg = [](const Settings& s) { return std::string(std::string(forcing_name(s.forcing))); },
     .toml = Toml::text, .show_default = true, .name = "forcing", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(std::string(forcing_name(s.forcing))); },
     .line = 10,
     .banner = [](const Settings& s, int) -> std::string {
       // Each forcing prints just the parameters it uses, the same ones whose rows count as in use
       // for it: the amplitude belongs to kolmogorov alone; eps, band and seed to ring alone; kf
       // to both. A parameter given for the other forcing is thus neither shown here nor part of
       // the canonical text.
       if (s.forcing == F::kolmogorov)
         return fmt::format("Forcing: Kolmogorov, F = {}, kf = {}\n",
                            real_text(s.forcing_amplitude), real_text(s.forcing_kf));
       if (s.forcing == F::ring)
         return fmt::format("Forcing: ring, eps = {}, kf = {}, band = {}, seed = {}\n",
                            real_text(s.forcing_eps), real_text(s.forcing_kf),
                            real_text(s.forcing_band), s.forcing_seed);
       // No forcing gives the empty text, and banner() prints nothing for an empty text, not even
       // its leading star.
       return {};
     }},
    {.option = "--kf", .help = "Forcing wavenumber", .type_name = "FLOAT", .members = nullptr,
     .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.forcing_kf = number<def::real>(t); },
     .arg = [](const Settings& s) -> std::string { return real_text(s.forcing_kf); },
     .in_use = [](const Settings& s) { return !(s.forcing == F::none); },
     .show_default = true, .name = "forcing_kf", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.forcing_kf); }},
    {.option = "--forcing-amplitude", .help = "F of the Kolmogorov force", .type_name = "FLOAT",
     .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.forcing_amplitude = number<def::real>(t); },
     .arg = [](const Settings& s) -> std::string { return real_text(s.forcing_amplitude); },
     .in_use = [](const Settings& s) { return !(s.forcing != F::kolmogorov); },
     .show_default = true, .name = "forcing_amplitude", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.forcing_amplitude); }},
    {.option = "--eps", .help = "Energy injection rate of the ring forcing", .type_name = "FLOAT",
     .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.forcing_eps = number<def::real>(t); },
     .arg = [](const Settings& s) -> std::string { return real_text(s.forcing_eps); },
     .in_use = [](const Settings& s) { return !(s.forcing != F::ring); },
     .show_default = true, .name = "forcing_eps", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.forcing_eps); }},
    {.option = "--band", .help = "Width of the ring forcing's band of wavenumbers",
     .type_name = "FLOAT", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.forcing_band = number<def::real>(t); },
     .arg = [](const Settings& s) -> std::string { return real_text(s.forcing_band); },
     .in_use = [](const Settings& s) { return !(s.forcing != F::ring); },
     .show_default = true, .name = "forcing_band", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.forcing_band); }},
    {.option = "--seed", .help = "Seed of the ring forcing's phases",
     .type_name = "S", .members = nullptr, .range = "0..2^64-1", .check = seed_fault,
     .set = [](const std::string& t, Settings& s) { s.forcing_seed = number<std::uint64_t>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.forcing_seed); },
     .in_use = [](const Settings& s) { return !(s.forcing != F::ring); },
     .show_default = true, .name = "forcing_seed", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(std::to_string(s.forcing_seed)); }},
    {.option = "--drag", .help = "Linear drag rate MU of -MU u (DNS)", .type_name = "FLOAT",
     .members = nullptr, .range = "X>=0", .check = non_negative,
     .set = [](const std::string& t, Settings& s) { s.drag = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.drag)); },
     .show_default = true, .name = "drag", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.drag); },
     .line = 11,
     .banner = [](const Settings& s, int) -> std::string {
       return s.drag != 0 ? fmt::format("Drag = {}\n", real_text(s.drag)) : std::string();
     }},
    {.option = "--hyperviscosity", .help = "Hyperviscosity NU_P of -NU_P (-Laplacian)^P u (DNS)",
     .type_name = "FLOAT", .members = nullptr, .range = "X>=0", .check = non_negative,
     .set = [](const std::string& t, Settings& s) { s.hyper_nu = number<def::real>(t); },
     .arg = [](const Settings& s) { return std::string(real_text(s.hyper_nu)); },
     .show_default = true, .name = "hyper_nu", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.hyper_nu); },
     .line = 12,
     .banner = [](const Settings& s, int) -> std::string {
       // The order is printed with the coefficient because it means nothing without it. With a
       // coefficient of 0 the line is left out whole, whatever order is set.
       if (s.hyper_nu == 0) return {};
       return fmt::format("Hyperviscous coefficient = {}, order = {}\n", real_text(s.hyper_nu),
                          s.hyper_order);
     }},
    {.option = "--hyper-order", .help = "Order P of the hyperviscosity", .type_name = "INT",
     .members = nullptr, .range = "1..8",
     .check = [](std::string& t) { return whole(t, 8); },
     .set = [](const std::string& t, Settings& s) { s.hyper_order = number<int>(t); },
     .arg = [](const Settings& s) { return std::string(std::to_string(s.hyper_order)); },
     .show_default = true, .needs = "--hyperviscosity", .name = "hyper_order",
     .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.hyper_order); }},
    // Stored only when set: the files of every run without it are as before.
    {.option = "--beta",
     .help = beta_help(),
     .type_name = "FLOAT", .members = nullptr, .range = "B",
     .check = [](std::string& t) -> std::string {
       // Written out here because real() always has a lower bound, and beta may be negative, zero
       // or positive. What remains to be refused is text that is not wholly a number, a number
       // beyond the precision of the build, and 'inf' or 'nan', which from_chars lets through.
       def::real value = 0;
       const char* end = t.data() + t.size();
       const auto [p, ec] = std::from_chars(t.data(), end, value);
       if (ec != std::errc() || p != end || !std::isfinite(value))
         return fmt::format("expected a finite number, got '{}'", names::shown(t));
       return {};
     },
     .set = [](const std::string& t, Settings& s) { s.beta = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.beta); },
     .in_use = [](const Settings& s) { return s.beta != 0; }, .name = "beta",
     .stored = Stored::result, .value = [](const Settings& s, int) { return Value(s.beta); },
     .stored_when_set = true, .id_when_set = true, .line = 12,
     .banner = [](const Settings& s, int) -> std::string {
       // Shares its line number with the hyperviscosity. The sort in banner() is stable, so the
       // two print in the order of the rows, beta second.
       return s.beta != 0 ? fmt::format("Beta = {}\n", real_text(s.beta)) : std::string();
     }},
    {.option = "--dealias",
     .help = "Dealiasing of the nonlinear term: none, or 2/3 (Orszag's two-thirds rule)",
     .type_name = "TEXT", .members = "none|2/3", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.dealias = t == "2/3"; },
     .arg = [](const Settings& s) { return std::string(s.dealias ? "2/3" : "none"); },
     .toml = Toml::text, .show_default = true, .name = "dealias", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(std::string(s.dealias ? "2/3" : "none")); },
     .line = 13,
     .banner = [](const Settings& s, int) -> std::string {
       if (!s.dealias) return {};
       // On the default domain one limit holds for both directions, and an index is the wavenumber
       // itself. On a rectangle the points in x and y may differ, so the limit is worked out for
       // each direction from its own count.
       if (!s.rectangular())
         return fmt::format("Dealiasing: 2/3 rule, |kx|, |ky| <= {}\n", coeffs::dealias_kmax(s.n));
       // On a rectangle the band is one of indices, kx = 2pi/lx times i.
       return fmt::format("Dealiasing: 2/3 rule, indices |i| <= {} along x, |j| <= {} along y\n",
                          coeffs::dealias_kmax(s.points_x()), coeffs::dealias_kmax(s.points_y()));
     }},
    // The velocity's filters, offered to a run: applied after every step.
    // Left out of the banner, the files and the run's identity while none.
    {.option = "--filter",
     .help = "A filter of the velocity after every step: none; gaussian, each mode times "
             "exp(-2 dx^2 |k|^2); or cut-off, the modes of |kx| or |ky| at or beyond n/3 "
             "set to zero",
     .type_name = "TEXT", .members = "none|gaussian|cut-off", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.filter = t; },
     .arg = [](const Settings& s) { return s.filter; },
     .in_use = [](const Settings& s) { return s.filter != Settings{}.filter; },
     .toml = Toml::text, .show_default = true, .name = "filter", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.filter); },
     .stored_when_set = true, .id_when_set = true, .quiet_at_default = true, .line = 13,
     .banner = [](const Settings& s, int) -> std::string {
       // The coefficient and the cut-off are taken from the filt functions and not worked out
       // again here, so the banner shows what those functions give for this grid.
       if (s.filter == "gaussian")
         return fmt::format("Filter: gaussian, exp(-{} |k|^2) after every step\n",
                            real_text(filt::gc(def::lx / def::real(s.n))));
       if (s.filter == "cut-off")
         return fmt::format("Filter: cut-off at |kx|, |ky| >= {} after every step\n",
                            real_text(filt::kc(s.n)));
       return {};
     }},
    // The models, their words and their members from the registry. Left out
    // of the banner, the files, the run's identity and a configuration file
    // at its default, so that a run of ns2d is the run of before.
    {.option = "--model", .help = model::help(), .type_name = "TEXT",
     .members = model::members(), .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.model = t; },
     .arg = [](const Settings& s) { return s.model; },
     .in_use = [](const Settings& s) { return s.model != Settings{}.model; }, .toml = Toml::text,
     .show_default = true, .name = "model", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.model); },
     // A model's fields are the state's: a restart keeps it.
     .shape = true, .stored_when_set = true, .id_when_set = true, .quiet_at_default = true,
     .line = 14,
     .banner = [](const Settings& s, int) -> std::string {
       // The comparison is with a default-constructed Settings, so the default model is named in
       // one place, the struct, and a change of it there carries over to this line and to the
       // row's in_use.
       if (s.model == Settings{}.model) return {};
       return fmt::format("Model: {}\n", s.model);
     }},
    // The schemes, their words and their members from the registry.
    {.option = "--scheme", .help = scheme::help(), .type_name = "TEXT",
     .members = scheme::members(), .range = nullptr,
     .check = nullptr, .set = [](const std::string& t, Settings& s) { s.scheme = t; },
     .arg = [](const Settings& s) { return s.scheme; }, .toml = Toml::text,
     .show_default = true, .name = "scheme", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.scheme); },
     // Each scheme stores a history of its own: a restart keeps it.
     .shape = true, .stored_when_set = true, .line = 14,
     .banner = [](const Settings& s, int) -> std::string {
       // A run of the default scheme prints no line. The scheme shares its line number with the
       // model, so when both differ from their defaults the model comes first, as its row does.
       if (s.scheme == Settings{}.scheme) return {};
       return fmt::format("Time scheme: {}\n", s.scheme);
     }},
    {.option = "--precision",
     .help = "Precision of every field, coefficient, transform and file value: single (the "
             "default) or double (twice the memory and the traffic)",
     .type_name = "TEXT", .members = "single|double", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.precision_double = t == "double"; },
     .arg = [](const Settings& s) { return std::string(s.precision_double ? "double" : "single"); },
     .toml = Toml::text, .show_default = true, .name = "precision", .stored = Stored::result,
     // The build's precision, which is the run's once main() has chosen it.
     .value = [](const Settings&, int) { return Value(std::string(def::precision)); },
     // The state is stored in the precision of the run: a restart keeps it,
     // refused before the other settings are compared (checkpoint::read).
     .stored_when_set = true, .line = 16,
     .banner = [](const Settings& s, int) -> std::string {
       return s.precision_double ? "Precision: double\n" : std::string();
     }},
    {.option = "--cfl",
     .help = "Choose the time step from the flow: the largest CFL number C (the largest "
             "velocity and the grid spacing; at most the scheme's limit, and for ab2-split "
             "within its stiffness limit dt*|rate| <= 2), within --dt-min and --dt-max",
     .type_name = "C", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.cfl = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.cfl); },
     .in_use = [](const Settings& s) { return s.cfl > 0; }, .name = "cfl",
     .stored = Stored::result, .value = [](const Settings& s, int) { return Value(s.cfl); },
     .stored_when_set = true, .line = 15,
     .banner = [](const Settings& s, int) -> std::string {
       // A cfl of 0 means that the step is fixed, and the dt line alone then describes it.
       if (s.cfl == 0) return {};
       // A dt_max of 0 means that no largest step was set, not a largest step of zero; printed by
       // the general form below it would read as 'within 0.001 and 0' for a dt_min of 0.001. Hence
       // the separate wording.
       if (s.dt_max == 0)
         return fmt::format("Time step from CFL = {}, at least {}, no largest step\n",
                            real_text(s.cfl), real_text(s.dt_min));
       return fmt::format("Time step from CFL = {}, within {} and {}\n", real_text(s.cfl),
                          real_text(s.dt_min), real_text(s.dt_max));
     }},
    {.option = "--dt-min",
     .help = "The smallest time step of --cfl: a run that needs a smaller one stops as blown up",
     .type_name = "FLOAT", .members = nullptr, .range = "X>=0", .check = non_negative,
     .set = [](const std::string& t, Settings& s) { s.dt_min = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.dt_min); },
     .in_use = [](const Settings& s) { return s.cfl > 0; }, .needs = "--cfl",
     .name = "dt_min", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.dt_min); },
     .stored_when_set = true},
    {.option = "--dt-max", .help = "The largest time step of --cfl (default: none)",
     .type_name = "FLOAT", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.dt_max = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.dt_max); },
     .in_use = [](const Settings& s) { return s.cfl > 0 && s.dt_max > 0; }, .needs = "--cfl",
     .name = "dt_max", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.cfl > 0 ? s.dt_max : 0.0f); },
     .stored_when_set = true, .zero_text = "none"},
    // The passive tracers: result settings stored only when set, so that the
    // files of a run without them keep their bytes; the count fixes the
    // state's fields.
    {.option = "--tracers",
     .help = "Passive tracers advected by the flow and diffused, dtheta/dt + u.grad(theta) = "
             "kappa Laplacian(theta) - G v, each an extra field of the state (default: none)",
     .type_name = "K", .members = nullptr, .range = "1..16",
     .check = [](std::string& t) { return whole(t, max_tracers); },
     .set = [](const std::string& t, Settings& s) { s.tracers = number<int>(t); },
     .arg = [](const Settings& s) { return std::to_string(s.tracers); },
     .in_use = [](const Settings& s) { return s.tracers > 0; }, .name = "tracers",
     .stored = Stored::result, .value = [](const Settings& s, int) { return Value(s.tracers); },
     .shape = true, .stored_when_set = true, .quiet_at_default = true, .line = 16,
     .banner = [](const Settings& s, int) -> std::string {
       if (s.tracers == 0) return {};
       // The diffusivity is shown through s.kappa(), the value in force, and not through
       // tracer_kappa, which holds only what the user gave. It is converted to def::real first, as
       // in the tracer_kappa row, so the banner, the argument form and the stored value agree to
       // the last digit.
       return fmt::format("Tracers: {}, kappa = {}, gradient = {}, initial field: {}\n",
                          s.tracers, real_text(def::real(s.kappa())),
                          real_text(s.tracer_gradient), s.tracer_init);
     }},
    {.option = "--tracer-diffusivity",
     .help = "Diffusivity KAPPA of the tracers (default: the viscosity 1/Re, Schmidt number 1, "
             "in every run type)",
     .type_name = "KAPPA", .members = nullptr, .range = "X>=0", .check = non_negative,
     .set = [](const std::string& t, Settings& s) { s.tracer_kappa = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(def::real(s.kappa())); },
     .in_use = [](const Settings& s) { return s.tracers > 0; }, .needs = "--tracers",
     .name = "tracer_kappa", .stored = Stored::result,
     .value = [](const Settings& s, int) {
       // Without tracers the value is 0 whatever kappa() gives, so that a run with no tracer does
       // not report a diffusivity that acts on nothing.
       return Value(s.tracers > 0 ? def::real(s.kappa()) : def::real(0));
     },
     .stored_when_set = true, .quiet_at_default = true},
    {.option = "--tracer-gradient",
     .help = "Mean gradient G of the tracers along y: the source -G v, so that the flow keeps "
             "a statistically steady tracer",
     .type_name = "G", .members = nullptr, .range = "X", .check = [](std::string& t) -> std::string {
       // The gradient may have either sign or be zero, so it cannot go through real() with its
       // lower bound. Non-finite values still have to be refused here, since from_chars reads them
       // without an error.
       def::real value = 0;
       const char* end = t.data() + t.size();
       const auto [p, ec] = std::from_chars(t.data(), end, value);
       if (ec != std::errc() || p != end || !std::isfinite(value))
         return fmt::format("expected a finite number, got '{}'", t);
       return {};
     },
     .set = [](const std::string& t, Settings& s) { s.tracer_gradient = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.tracer_gradient); },
     .in_use = [](const Settings& s) { return s.tracers > 0; }, .needs = "--tracers",
     .name = "tracer_gradient", .stored = Stored::result,
     .value = [](const Settings& s, int) { return Value(s.tracer_gradient); },
     .stored_when_set = true, .quiet_at_default = true},
    {.option = "--tracer-init",
     .help = "Initial tracers: zero, gaussian (a smooth blob of width a tenth of the domain in "
             "its middle), or a netCDF FILE with 'theta' (y, x)",
     .type_name = "TEXT", .members = nullptr, .range = nullptr, .check = file_name,
     .set = [](const std::string& t, Settings& s) { s.tracer_init = t; },
     .arg = [](const Settings& s) { return s.tracer_init; },
     .in_use = [](const Settings& s) { return s.tracers > 0; }, .toml = Toml::text,
     .needs = "--tracers", .name = "tracer_init", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.tracer_init); },
     .stored_when_set = true, .quiet_at_default = true},
    // The banner's fixed "Hyperviscosity" line, a constant of the default
    // job that acts on nothing: stored under a name that says so, so that
    // no reader takes it for the coefficient of the hyperviscous term, which
    // is hyper_nu.
    {.option = nullptr, .help = nullptr, .type_name = nullptr, .members = nullptr,
     .range = nullptr, .check = nullptr, .set = nullptr, .arg = nullptr,
     .name = "banner_hyperviscosity", .stored = Stored::attribute,
     .value = [](const Settings&, int) { return Value(def::hyper); },
     .line = 4,
     .banner = [](const Settings&, int) {
       // Prints a constant of the build: neither the settings nor the process count has a say in
       // it. As the row has no option, its check, setter and argument are null, and canonical()
       // and find() pass it over.
       return fmt::format("Hyperviscosity = {}\n", real_text(def::hyper));
     }},
    {.option = "--nproc",
     .help = "Processes the run is made for, or 'auto' for as many as the launcher started",
     .type_name = "TEXT", .members = nullptr, .range = "P|auto",
     .check = [](std::string& t) -> std::string {
       // The word is let through before the number is tried, and stays as it is; the setter turns
       // it into 0. No number can be mistaken for it, because the smallest one accepted below is
       // 1.
       if (t == "auto") return {};
       long long value = 0;
       const char* end = t.data() + t.size();
       const auto [p, ec] = std::from_chars(t.data(), end, value);
       if (ec != std::errc() || p != end || value < 1 || value > 16384)
         return fmt::format("expected 'auto' or a whole number from 1 to 16384, got '{}'",
                            names::shown(t));
       t = std::to_string(value);
       return {};
     },
     .set = [](const std::string& t, Settings& s) { s.nproc = t == "auto" ? 0 : number<int>(t); },
     .arg = [](const Settings& s) {
       // Undoes the setter: the stored 0 goes back to the word 'auto'. Printed as a number it
       // would give '--nproc 0', which the check refuses.
       return s.nproc == 0 ? std::string("auto") : std::to_string(s.nproc);
     },
     .toml = Toml::text, .show_default = true, .name = "nproc", .stored = Stored::attribute,
     .value = [](const Settings&, int nproc) { return Value(nproc); },
     .line = 6,
     .banner = [](const Settings&, int nproc) {
       // The count comes from the argument, not from s.nproc, which is 0 under 'auto'. The stored
       // value uses the argument too, so the banner and the files name the number of processes of
       // this run.
       return fmt::format("Number of processors: {}\n", nproc);
     }},
    {.option = "--steps", .help = "Number of time steps of dt", .type_name = "INT",
     .members = nullptr, .range = "1..1000000000",
     .check = [](std::string& t) { return whole(t, 1'000'000'000); },
     .set = [](const std::string& t, Settings& s) { s.steps = number<int>(t); },
     .arg = [](const Settings& s) { return std::string(std::to_string(s.steps)); },
     .in_use = [](const Settings& s) { return s.until == 0; },
     .show_default = true, .name = "steps", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.steps); },
     .line = 5,
     .banner = [](const Settings& s, int) {
       // The end of the run is given either as a time or as a count, and this one line shows
       // whichever holds. A positive `until` wins, in keeping with this row's in_use, which leaves
       // the steps out of the canonical text as soon as an end time is set.
       if (s.until > 0) return fmt::format("Until model time = {}\n", real_text(s.until));
       return fmt::format("# of timesteps = {}\n", s.steps);
     }},
    {.option = "--until",
     .help = "End the run at model time T instead of after a count of steps: with --cfl the "
             "last one or two steps are shortened to land on T, a fixed step ends at the "
             "first step that reaches T",
     .type_name = "T", .members = nullptr, .range = "0<X<=1e9",
     .check = [](std::string& t) -> std::string {
       // Bounded like --steps: a model time past any run is refused.
       if (std::string fault = real(t, 0, true); !fault.empty()) return fault;
       // real() has tested the text but hands back only a fault, so the value is read once more
       // for the upper bound. This second reading cannot fail, since real() used the same call on
       // the same text and did not change it.
       def::real value = 0;
       std::from_chars(t.data(), t.data() + t.size(), value);
       // The bound itself is allowed, and 1e9 is exact in single as well as in double. In single
       // the neighbouring numbers there are 64 apart, so '1000000001' is rounded to 1e9 when read
       // and passes, while in double it is refused.
       if (value > def::real(1e9)) return fmt::format("expected at most 1e9, got '{}'", t);
       return {};
     },
     .set = [](const std::string& t, Settings& s) { s.until = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.until); },
     .in_use = [](const Settings& s) { return s.until > 0; }, .excludes = "--steps",
     .name = "until", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.until); }, .stored_when_set = true},
    {.option = "--init",
     .help = "Initial field: random, taylor-green[:K], shear-layer, or a netCDF FILE with "
             "'vorticity' (y, x) or 'u', 'v' (y, x), such as vortane-post's vorticity.nc, or one frame of a series",
     .type_name = "TEXT", .members = nullptr, .range = nullptr, .check = nullptr,
     // taylor-green:K is checked against the grid once every option is read.
     .set = [](const std::string& t, Settings& s) {
       // The fixed words are tried first and whatever is left is taken for a file name. A misspelt
       // word such as 'shearlayer' is thus no error at this point but a file to be opened later,
       // and a file that is really called random has to be given as './random'.
       if (t == "random") {
         s.init = InitType::random;
       } else if (t == "shear-layer") {
         // The rfind with start 0 looks only at the beginning of the text, so it is a test for a
         // prefix. The colon belongs to the prefix: 'taylor-green4' does not match and goes on to
         // the file case.
         s.init = InitType::shear_layer;
       } else if (t == "taylor-green" || t.rfind("taylor-green:", 0) == 0) {
         s.init = InitType::taylor_green;
         // 'taylor-green' has 12 characters, so a longer text has the colon at index 12 and the
         // number from 13 on. The bare word leaves init_k at what it already was. 'taylor-green:'
         // alone starts reading at the end of the text, which from_chars reports as an error and
         // not as a number.
         if (t.size() > 12) {
           long long k = 0;
           const char* end = t.data() + t.size();
           const auto [p, ec] = std::from_chars(t.data() + 13, end, k);
           // A setter cannot report a fault, so a bad K is kept as 0, a value that no good
           // argument gives, and is left for the later check to refuse. 'taylor-green:4' gives 4;
           // 'taylor-green:0', 'taylor-green:2x' and 'taylor-green:' all give 0. The limit INT_MAX
           // comes before the cast to int, which a larger k would not survive.
           s.init_k = ec == std::errc() && p == end && k >= 1 && k <= INT_MAX ? int(k) : 0;
         }
       } else {
         s.init = InitType::file;
         s.init_file = t;
       }
     },
     .arg = [](const Settings& s) -> std::string { return init_text(s); },
     .in_use = [](const Settings& s) { return !(s.init == InitType::random); },
     .toml = Toml::text, .show_default = true, .name = "init", .stored = Stored::attribute,
     .value = [](const Settings& s, int) {
       // A seeded field has options of its own but is stored under the same name as the other
       // initial fields, as 'seeded:7' for seed 7. The seed is optional and is tested for
       // presence, not for its value, so seed 0 is stored as 'seeded:0' and not mistaken for no
       // seed.
       return Value(s.seed ? fmt::format("seeded:{}", *s.seed) : init_text(s));
     },
     .line = 9,
     .banner = [](const Settings& s, int) -> std::string {
       // The seed is looked at before the type, because giving one does not change `init`, and the
       // switch below would then describe the wrong field. An energy of 0 stands for 'not given',
       // which the check of --energy keeps users from entering, and the default energy is printed
       // in its place.
       if (s.seed)
         return fmt::format("Initial field: seeded, seed = {}, E = {}\n", *s.seed,
                            s.energy > 0 ? s.energy : seeded::default_energy);
       switch (s.init) {
         // Leaves the switch for the empty text at the end, so a run from the random field has no
         // line of its own in the banner.
         case InitType::random: break;
         case InitType::taylor_green:
           return fmt::format("Initial field: Taylor-Green vortex, k = {}\n", s.init_k);
         case InitType::shear_layer: return "Initial field: double shear layer\n";
         case InitType::file: return fmt::format("Initial field: {}\n", s.init_file);
       }
       return {};
     }},
    {.option = "--init-sign",
     .help = "Sign of the vorticity in an --init FILE that does not state it (attribute "
             "vorticity:sign_convention): usual (dv/dx - du/dy) or snapshot (du/dy - dv/dx, "
             "the sign of projectNNN.nc)",
     .type_name = "TEXT", .members = "usual|snapshot", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.init_sign = t; },
     .arg = [](const Settings& s) { return s.init_sign; },
     .in_use = [](const Settings& s) { return !s.init_sign.empty(); },
     .toml = Toml::text, .needs = "--init"},
    // The seed is read here, in decimal, rather than by the option parser,
    // which would read a leading zero as octal and give another flow.
    {.option = "--init-seed",
     .help = "Initial field: the seeded field of seed S, the same flow on any process count and "
             "grid size (instead of --init)",
     .type_name = "S", .members = nullptr, .range = "0..2^64-1", .check = seed_fault,
     .set = [](const std::string& t, Settings& s) { s.seed = number<std::uint64_t>(t); },
     .arg = [](const Settings& s) { return std::to_string(s.seed.value_or(0)); },
     .in_use = [](const Settings& s) { return !(!s.seed); },
     .excludes = "--init"},
    {.option = "--energy",
     .help = "Kinetic energy of the seeded field (default: the default field's, "
             "0.0010312678609948052)",
     .type_name = "E0", .members = nullptr, .range = "0<E0<=1e30", .check = energy_fault,
     .set = [](const std::string& t, Settings& s) { s.energy = number<double>(t); },
     .arg = [](const Settings& s) -> std::string { return fmt::format("{}", s.energy); },
     .in_use = [](const Settings& s) { return !(s.energy == 0); },
     .needs = "--init-seed"},
    {.option = "--restart",
     .help = "Continue the run from the checkpoint FILE, from its step + 1 to --steps",
     .type_name = "FILE", .members = nullptr, .range = "", .check = file_name,
     .set = [](const std::string& t, Settings& s) { s.restart = t; },
     .arg = [](const Settings& s) { return s.restart; },
     .in_use = [](const Settings& s) { return !s.restart.empty(); },
     .toml = Toml::text, .name = "restart", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.restart); }},
    {.option = "--change",
     .help = "With --restart: continue with this run's settings where they differ from the "
             "checkpoint's (Re, dt, forcing, drag, hyperviscosity, dealiasing, beta; not the grid "
             "size, the run type or the time scheme), each change said once",
     .type_name = nullptr, .members = nullptr, .range = "true|false", .check = flag_fault,
     .set = [](const std::string& t, Settings& s) { s.change = t == "true"; },
     .arg = [](const Settings& s) -> std::string { return s.change ? "true" : "false"; },
     .in_use = [](const Settings& s) { return s.change; },
     .toml = Toml::flag, .needs = "--restart"},
    {.option = "--overwrite",
     .help = "Replace a series (--output) or diagnostics file written by a run of other "
             "settings; with --restart, start such a file anew instead of continuing it",
     .type_name = nullptr, .members = nullptr, .range = "true|false", .check = flag_fault,
     .set = [](const std::string& t, Settings& s) { s.overwrite = t == "true"; },
     .arg = [](const Settings& s) -> std::string { return s.overwrite ? "true" : "false"; },
     .in_use = [](const Settings& s) { return s.overwrite; },
     .toml = Toml::flag},
    {.option = "--checkpoint", .help = "Write checkpoints (the state, to restart from) to FILE",
     .type_name = "FILE", .members = nullptr, .range = "", .check = file_name,
     .set = [](const std::string& t, Settings& s) { s.checkpoint = t; },
     .arg = [](const Settings& s) {
       // The name is shown even when the option was not given, because a checkpoint can be written
       // without it, when a signal stops the run. The row still counts as not in use then, so the
       // canonical text says 'no --checkpoint'. The same fallback name stands in the stored value
       // below and must be kept equal to this one.
       return s.checkpoint.empty() ? std::string("checkpoint.nc") : s.checkpoint;
     },
     .in_use = [](const Settings& s) { return !s.checkpoint.empty(); },
     .toml = Toml::text, .show_default = true, .name = "checkpoint", .stored = Stored::attribute,
     .value = [](const Settings& s, int) {
       return Value(s.checkpoint.empty() ? std::string("checkpoint.nc") : s.checkpoint);
     }},
    {.option = "--checkpoint-every",
     .help = "A checkpoint every K steps and after the last (default: only when a signal stops "
             "the run)",
     .type_name = "K", .members = nullptr, .range = "1..2147483647",
     .check = [](std::string& t) { return whole(t, INT_MAX); },
     .set = [](const std::string& t, Settings& s) { s.checkpoint_every = number<int>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.checkpoint_every); },
     .in_use = [](const Settings& s) { return !(s.checkpoint_every == 0); },
     .name = "checkpoint_every", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.checkpoint_every); }},
    {.option = "--checkpoint-dt",
     .help = "A checkpoint every T of model time and after the last step, instead of every K "
             "steps: with --cfl the step is shortened to land on each time, a fixed step writes "
             "at the first step at or past each",
     .type_name = "T", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.checkpoint_dt = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.checkpoint_dt); },
     .in_use = [](const Settings& s) { return s.checkpoint_dt > 0; },
     .excludes = "--checkpoint-every", .name = "checkpoint_dt",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.checkpoint_dt); },
     .stored_when_set = true},
    {.option = "--checkpoint-keep",
     .help = "Keep the last K checkpoints: the newest at --checkpoint's name, the older ones as "
             "NAME.1 (the one before), NAME.2, ...",
     .type_name = "K", .members = nullptr, .range = "1..1000",
     .check = [](std::string& t) { return whole(t, 1000); },
     .set = [](const std::string& t, Settings& s) { s.checkpoint_keep = number<int>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.checkpoint_keep); },
     .in_use = [](const Settings& s) { return s.checkpoint_keep != 1; },
     .show_default = true},
    {.option = "--plot-freq", .help = "Progress line every N steps", .type_name = "INT",
     .members = nullptr, .range = "1..2147483647",
     .check = [](std::string& t) { return whole(t, INT_MAX); },
     .set = [](const std::string& t, Settings& s) { s.plot_freq = number<int>(t); },
     .arg = [](const Settings& s) { return std::string(std::to_string(s.plot_freq)); },
     .show_default = true, .name = "plot_freq", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.plot_freq); },
     .line = 8,
     .banner = [](const Settings& s, int) {
       return fmt::format("Plotting frequency = {}\n", s.plot_freq);
     }},
    {.option = "--progress",
     .help = "Progress lines: plain (step, model time, u of the zero mode), or eta (each "
             "followed by a line of steps per second and the expected end, wall clock, and a "
             "wall-time report beside the processor time)",
     .type_name = "TEXT", .members = "plain|eta", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.progress_eta = t == "eta"; },
     .arg = [](const Settings& s) { return std::string(s.progress_eta ? "eta" : "plain"); },
     .toml = Toml::text, .show_default = true},
    {.option = "--watchdog",
     .help = "End the run, status 69, when its time loop has made no progress for S seconds "
             "(a process or the network between them lost), keeping the last checkpoint; 0 "
             "for never. A step and every write due after it must fit in S",
     .type_name = "S", .members = nullptr, .range = "0..604800",
     .check = [](std::string& t) { return whole(t, max_watchdog, 0); },
     .set = [](const std::string& t, Settings& s) { s.watchdog = number<int>(t); },
     .arg = [](const Settings& s) { return std::to_string(s.watchdog); },
     .show_default = true},
    {.option = "--diagnostics",
     .help = "Write the run diagnostics (E, Z, dissipation rate, CFL number, max |omega|, "
             "imaginary/real ratio) to FILE",
     .type_name = "[FILE]", .members = nullptr, .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) { s.diagnostics = t; },
     .arg = [](const Settings& s) { return s.diagnostics; },
     .in_use = [](const Settings& s) { return !s.diagnostics.empty(); },
     .toml = Toml::text, .optional_value = "diagnostics.csv", .name = "diagnostics",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.diagnostics); }},
    {.option = "--diagnostics-every",
     .help = "Diagnostics every K steps and after the last (default: the plotting frequency)",
     .type_name = "K",
     .members = nullptr, .range = "1..2147483647",
     .check = [](std::string& t) { return whole(t, INT_MAX); },
     .set = [](const std::string& t, Settings& s) { s.diagnostics_every = number<int>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.diagnostics_every); },
     .in_use = [](const Settings& s) { return !s.diagnostics.empty() && s.diagnostics_dt == 0; },
     .needs = "--diagnostics", .name = "diagnostics_every", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.diagnostics_every); },
     .stored_when_set = true},
    {.option = "--diagnostics-dt",
     .help = "Diagnostics every T of model time instead of every K steps: with --cfl the step "
             "is shortened to land on each time, a fixed step writes at the first step at or "
             "past each",
     .type_name = "T", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.diagnostics_dt = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.diagnostics_dt); },
     .in_use = [](const Settings& s) { return !s.diagnostics.empty() && s.diagnostics_dt > 0; },
     .needs = "--diagnostics", .excludes = "--diagnostics-every", .name = "diagnostics_dt",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.diagnostics_dt); },
     .stored_when_set = true},
    {.option = "--shells",
     .help = "Write the energy and enstrophy by wavenumber shell E(k), Z(k) and the nonlinear fluxes "
             "Pi(k), Z-flux(k) through each shell to the CSV FILE, every --shells-every steps or "
             "--shells-dt of model time",
     .type_name = "FILE", .members = nullptr, .range = "", .check = file_name,
     .set = [](const std::string& t, Settings& s) { s.shells = t; },
     .arg = [](const Settings& s) { return s.shells; },
     .in_use = [](const Settings& s) { return !s.shells.empty(); },
     .toml = Toml::text},
    {.option = "--shells-every",
     .help = "The shells every K steps and after the last (default: the plotting frequency)",
     .type_name = "K",
     .members = nullptr, .range = "1..2147483647",
     .check = [](std::string& t) { return whole(t, INT_MAX); },
     .set = [](const std::string& t, Settings& s) { s.shells_every = number<int>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.shells_every); },
     .in_use = [](const Settings& s) { return !s.shells.empty() && s.shells_dt == 0; },
     .needs = "--shells"},
    {.option = "--shells-dt",
     .help = "The shells every T of model time instead of every K steps: with --cfl the step "
             "is shortened to land on each time, a fixed step writes at the first step at or "
             "past each",
     .type_name = "T", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.shells_dt = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.shells_dt); },
     .in_use = [](const Settings& s) { return !s.shells.empty() && s.shells_dt > 0; },
     .needs = "--shells", .excludes = "--shells-every", .name = "shells_dt",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.shells_dt); },
     .stored_when_set = true},
    {.option = "--output",
     .help = "Write the flow over time to FILE: one netCDF-4 file (CF-1.8) of frames, written by "
             "every process together",
     .type_name = "FILE", .members = nullptr, .range = "", .check = file_name,
     .set = [](const std::string& t, Settings& s) { s.output = t; },
     .arg = [](const Settings& s) { return s.output; },
     .in_use = [](const Settings& s) { return !s.output.empty(); },
     .toml = Toml::text, .name = "output", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.output); }},
    {.option = "--output-every",
     .help = "A frame every K steps, and one at the end (default: the plotting frequency)",
     .type_name = "K", .members = nullptr, .range = "1..2147483647",
     .check = [](std::string& t) { return whole(t, INT_MAX); },
     .set = [](const std::string& t, Settings& s) { s.output_every = number<int>(t); },
     .arg = [](const Settings& s) -> std::string { return std::to_string(s.output_every); },
     .in_use = [](const Settings& s) { return !s.output.empty() && s.output_dt == 0; },
     .needs = "--output", .name = "output_every", .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.output_every); },
     .stored_when_set = true},
    {.option = "--output-dt",
     .help = "A frame every T of model time instead of every K steps: with --cfl the step "
             "is shortened to land on each time, a fixed step writes at the first step at or "
             "past each",
     .type_name = "T", .members = nullptr, .range = "X>0", .check = positive,
     .set = [](const std::string& t, Settings& s) { s.output_dt = number<def::real>(t); },
     .arg = [](const Settings& s) { return real_text(s.output_dt); },
     .in_use = [](const Settings& s) { return !s.output.empty() && s.output_dt > 0; },
     .needs = "--output", .excludes = "--output-every", .name = "output_dt",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.output_dt); },
     .stored_when_set = true,
     .line = 8, .banner = [](const Settings& s, int) { return cadence_banner(s); }},
    {.option = "--output-fields",
     .help = "Fields of a frame: vorticity, velocity (u and v), zonal (the zonal mean of u, "
             "u_zonal(time, y)), tracer (every tracer of --tracers), or a list of them "
             "separated by commas",
     .type_name = "LIST", .members = nullptr, .range = "vorticity|velocity|zonal|tracer[,...]",
     .check = fields_fault,
     .set = [](const std::string& t, Settings& s) {
       // Looking for the words anywhere in the list is enough: the check has let through only the
       // four whole words and commas, and none of the words contains another. All four flags are
       // assigned, so a list replaces the earlier choice completely: 'zonal' after a default of
       // vorticity leaves vorticity off.
       s.output_vorticity = t.find("vorticity") != std::string::npos;
       s.output_velocity = t.find("velocity") != std::string::npos;
       s.output_zonal = t.find("zonal") != std::string::npos;
       s.output_tracer = t.find("tracer") != std::string::npos;
     },
     .arg = [](const Settings& s) -> std::string { return fields_arg(s); },
     .in_use = [](const Settings& s) { return !(s.output.empty()); },
     .toml = Toml::text, .show_default = true, .needs = "--output", .name = "output_fields",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(fields_arg(s)); }},
    {.option = "--output-compress",
     .help = "Deflate every frame of the series (shuffle, level 1); with --output",
     .type_name = nullptr, .members = nullptr, .range = "true|false", .check = flag_fault,
     .set = [](const std::string& t, Settings& s) { s.output_compress = t == "true"; },
     .arg = [](const Settings& s) -> std::string { return s.output_compress ? "true" : "false"; },
     .in_use = [](const Settings& s) { return !(!s.output_compress); },
     .toml = Toml::flag, .needs = "--output", .name = "output_compress",
     .stored = Stored::attribute,
     .value = [](const Settings& s, int) { return Value(s.output_compress ? 1 : 0); }},
    {.option = "--threads",
     .help = "Threads per process (default: OMP_NUM_THREADS, else 1); any count gives the same "
             "results bit for bit",
     .type_name = "INT", .members = nullptr, .range = "1..1024",
     .check = [](std::string& t) { return whole(t, max_threads); },
     .set = [](const std::string& t, Settings& s) { s.threads = number<int>(t); },
     .arg = [](const Settings& s) { return std::string(std::to_string(s.threads)); },
     .show_default = true},
    {.option = "--exchange",
     .help = "How each transform brings the other processes' columns: alltoall (one "
             "MPI_Alltoall), shared (read from shared memory when every process runs on one "
             "node and the shared-memory directory takes the window, else one MPI_Alltoall, "
             "saying why), or auto (shared, without a word when it cannot be had); the same "
             "bits either way",
     .type_name = "TEXT", .members = "auto|shared|alltoall", .range = nullptr, .check = nullptr,
     .set = [](const std::string& t, Settings& s) {
       // The automatic choice is the last case, so a word added to `members` needs a case of its
       // own here, and another in exchange_arg, which turns the choice back into its word.
       s.exchange = t == "alltoall" ? Exchange::alltoall
                    : t == "shared" ? Exchange::shared
                                    : Exchange::automatic;
     },
     .arg = [](const Settings& s) { return std::string(exchange_arg(s.exchange)); },
     .toml = Toml::text, .show_default = true},
};

}  // namespace

// Gives the rows in the order they are written. Not every pointer in a row is set: one row has no
// option, and many have no check, banner, in_use or needs, so a caller has to test a pointer
// before it uses it.
Table table() { return Table(rows); }

// Looks an option up by its full name with the dashes, '--n' and not 'n', and returns null when no
// row has it. The row without an option is passed over before the comparison, which would
// otherwise read through a null pointer. The pointer returned points into the constant table and
// stays good for the whole run.
const Setting* find(std::string_view option) {
  for (const Setting& r : rows)
    if (r.option != nullptr && option == r.option) return &r;
  return nullptr;
}

// Builds a text that is equal for two Settings exactly when their options would be written the
// same way. It works from the parsed settings, not from what the user typed, so '--re 1000' and
// '--re 1e3' give one text.
std::string canonical(const Settings& s) {
  // One entry per option: "--n 512", or "no --diagnostics" for an option
  // not in use. Reals as the shortest text that reads back to them: equal
  // texts, equal bits.
  std::string text;
  for (const Setting& r : rows) {
    if (r.option == nullptr) continue;
    // The test for use comes first, so a value that has no effect cannot make two runs differ:
    // another --seed without the ring forcing still gives 'no --seed'. A flag in use is written as
    // its bare name; the others get their argument after a blank. Rows without in_use are always
    // written with their value.
    text += r.in_use != nullptr && !r.in_use(s) ? fmt::format("no {}", r.option)
            : r.toml == Toml::flag               ? std::string(r.option)
                                                 : fmt::format("{} {}", r.option, r.arg(s));
    // A NUL ends each entry because it cannot be part of an argument from the command line, while
    // a file name may hold blanks, commas or even a newline. first_difference() splits at the same
    // character.
    text += '\0';
  }
  return text;
}

// Joins the lines of the rows that have a line number above 0. Such a row must also have a banner
// function, since it is called without a test. nproc is the number of processes in fact, which
// rows such as --nproc print in place of the setting.
std::string banner(const Settings& s, int nproc) {
  std::vector<const Setting*> shown;
  for (const Setting& r : rows)
    if (r.line > 0) shown.push_back(&r);
  // Several rows share a number, for example 8 for the plotting frequency and the cadences in
  // model time. A stable sort keeps those in the order of the table, so the banner is the same on
  // every build; a plain sort could print them either way round.
  std::stable_sort(shown.begin(), shown.end(),
            [](const Setting* a, const Setting* b) { return a->line < b->line; });
  std::string text;
  for (const Setting* r : shown) {
    const std::string lines = r->banner(s, nproc);
    // A row may return no line, one or several, and each gets its own star: 'a\nb\n' becomes '*
    // a\n* b\n', and an empty text skips the loop. Each text must end with a newline. Without one,
    // find gives npos, end + 1 wraps round to 0, and the loop would start over without end.
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      text += "* " + lines.substr(at, end - at + 1);
      at = end + 1;
    }
  }
  return text;
}

// Walks through two canonical texts side by side and returns the first pair of entries that
// differ, such as '--n 512' and '--n 256'. Both come from the same table in the same order, so the
// entries at one place belong to the same option. Two empty strings mean that the texts are equal.
std::pair<std::string, std::string> first_difference(std::string_view a, std::string_view b) {
  // The next entry of t from position at, and at moved past it.
  auto next = [](std::string_view t, std::size_t& at) {
    // A text that has run out gives empty entries, so a shorter text can still be compared with a
    // longer one. The test is >= because `at` may lie one past the size, when the last entry had
    // no closing NUL.
    if (at >= t.size()) return std::string_view();
    const std::size_t end = std::min(t.find('\0', at), t.size());
    const std::string_view e = t.substr(at, end - at);
    at = end + 1;
    return e;
  };
  std::size_t i = 0, j = 0;
  // The loop runs until both texts are used up, not just one, so an entry that only the longer one
  // has is found and returned beside an empty string.
  while (i < a.size() || j < b.size()) {
    const std::string_view x = next(a, i), y = next(b, j);
    // The two entries are views into the caller's texts, so they are copied into strings before
    // they are returned and stay valid after those texts are gone.
    if (x != y) return {std::string(x), std::string(y)};
  }
  return {};
}

}  // namespace settings

}  // namespace VORTANE_PRECISION
}  // namespace vortane
