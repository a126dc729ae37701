#include "settings.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace settings {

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
  // dt and re are fixed today; their bits are compared all the same.
  entry(fmt::format("dt {}", s.dt));
  entry(fmt::format("re {}", s.re));
  entry(s.diagnostics.empty() ? std::string("no --diagnostics")
                              : fmt::format("--diagnostics {}", s.diagnostics));
  entry(fmt::format("--diagnostics-every {}", s.diagnostics_every));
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
