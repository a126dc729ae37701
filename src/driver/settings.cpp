#include "driver/settings.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace settings {

std::vector<Named> result_settings(const Settings& s) {
  // One line for each setting that changes results. A checkpoint written
  // before a setting existed is read as if it held the setting's default
  // (Settings{}), so a new option's default must be the former behaviour.
  return {
      {"n", s.n},
      {"dt", s.dt},
      {"re", s.re},
      {"run_type", std::string(run_type_name(s.run_type))},
      {"forcing", std::string(forcing_name(s.forcing))},
      {"forcing_kf", s.forcing_kf},
      {"forcing_amplitude", s.forcing_amplitude},
      {"forcing_eps", s.forcing_eps},
      {"forcing_band", s.forcing_band},
      {"forcing_seed", std::to_string(s.forcing_seed)},
      {"drag", s.drag},
      {"hyper_nu", s.hyper_nu},
      {"hyper_order", s.hyper_order},
      {"dealias", std::string(s.dealias ? "2/3" : "none")},
  };
}

std::string text(const Value& v) {
  if (const float* x = std::get_if<float>(&v)) {
    std::string t = fmt::format("{}", *x);
    if (t.find_first_of(".eni") == std::string::npos) t += ".0";
    return t;
  }
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  return std::get<std::string>(v);
}

bool same(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* x = std::get_if<float>(&a))
    return std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(std::get<float>(b));
  return a == b;
}

std::string_view forcing_name(ForcingType f) {
  switch (f) {
    case ForcingType::kolmogorov: return "kolmogorov";
    case ForcingType::ring: return "ring";
    case ForcingType::none: break;
  }
  return "none";
}

std::string_view run_type_name(RunType t) {
  switch (t) {
    case RunType::dns: return "DNS";
    case RunType::les: return "LES";
    case RunType::none: break;
  }
  return "NONE";
}

std::string_view run_type_text(RunType t) {
  switch (t) {
    case RunType::dns: return "DNS ";
    case RunType::les: return "LES ";
    case RunType::none: break;
  }
  return "NONE";
}

bool text_is(std::array<char, 4> text, std::string_view name) {
  const std::string_view a(text.data(), text.size());
  const std::size_t len = a.size() > name.size() ? a.size() : name.size();
  for (std::size_t i = 0; i < len; ++i) {
    const char x = i < a.size() ? a[i] : ' ';
    const char y = i < name.size() ? name[i] : ' ';
    if (x != y) return false;
  }
  return true;
}

std::string canonical(const Settings& s) {
  std::string text;
  auto entry = [&text](const std::string& e) {
    text += e;
    text += '\0';
  };
  entry(fmt::format("--n {}", s.n));
  entry(s.nproc == 0 ? std::string("--nproc auto") : fmt::format("--nproc {}", s.nproc));
  std::string_view type = run_type_text(s.run_type);
  type.remove_suffix(type.size() - type.find_last_not_of(' ') - 1);
  entry(fmt::format("--run-type {}", type));
  entry(fmt::format("--plot-freq {}", s.plot_freq));
  entry(fmt::format("--steps {}", s.steps));
  // Reals as the shortest text that reads back to them: equal texts, equal bits.
  entry(fmt::format("--dt {}", s.dt));
  entry(fmt::format("--re {}", s.re));
  entry(s.diagnostics.empty() ? std::string("no --diagnostics")
                              : fmt::format("--diagnostics {}", s.diagnostics));
  entry(fmt::format("--diagnostics-every {}", s.diagnostics_every));
  entry(s.checkpoint.empty() ? std::string("no --checkpoint")
                             : fmt::format("--checkpoint {}", s.checkpoint));
  entry(fmt::format("--checkpoint-every {}", s.checkpoint_every));
  entry(s.restart.empty() ? std::string("no --restart") : fmt::format("--restart {}", s.restart));
  entry(s.output.empty() ? std::string("no --output") : fmt::format("--output {}", s.output));
  entry(fmt::format("--output-every {}", s.output_every));
  entry(fmt::format("--output-fields {}{}", s.output_vorticity ? "vorticity," : "",
                    s.output_velocity ? "velocity" : ""));
  entry(s.output_compress ? "--output-compress" : "no --output-compress");
  entry(fmt::format("--forcing {}", forcing_name(s.forcing)));
  entry(fmt::format("--kf {}", s.forcing_kf));
  entry(fmt::format("--forcing-amplitude {}", s.forcing_amplitude));
  entry(fmt::format("--eps {}", s.forcing_eps));
  entry(fmt::format("--band {}", s.forcing_band));
  entry(fmt::format("--seed {}", s.forcing_seed));
  entry(fmt::format("--drag {}", s.drag));
  entry(fmt::format("--hyperviscosity {}", s.hyper_nu));
  entry(fmt::format("--hyper-order {}", s.hyper_order));
  entry(s.dealias ? "--dealias 2/3" : "--dealias none");
  switch (s.init) {
    case InitType::random: entry("--init random"); break;
    case InitType::taylor_green: entry(fmt::format("--init taylor-green:{}", s.init_k)); break;
    case InitType::shear_layer: entry("--init shear-layer"); break;
    case InitType::file: entry(fmt::format("--init {}", s.init_file)); break;
  }
  entry(s.seed ? fmt::format("--init-seed {}", *s.seed) : std::string("no --init-seed"));
  entry(fmt::format("--energy {}", s.energy));
  entry(fmt::format("--threads {}", s.threads));
  entry(s.exchange == Exchange::alltoall ? "--exchange alltoall"
        : s.exchange == Exchange::shared ? "--exchange shared"
                                         : "--exchange auto");
  return text;
}

std::pair<std::string, std::string> first_difference(std::string_view a, std::string_view b) {
  // The next entry of t from position at, and at moved past it.
  auto next = [](std::string_view t, std::size_t& at) {
    if (at >= t.size()) return std::string_view();
    const std::size_t end = std::min(t.find('\0', at), t.size());
    const std::string_view e = t.substr(at, end - at);
    at = end + 1;
    return e;
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const std::string_view x = next(a, i), y = next(b, j);
    if (x != y) return {std::string(x), std::string(y)};
  }
  return {};
}

RunType run_type_of(std::array<char, 4> text) {
  if (text_is(text, "LES")) return RunType::les;
  if (text_is(text, "DNS")) return RunType::dns;
  return RunType::none;
}

}  // namespace settings
