#include "io/names.hpp"

#include <fmt/core.h>

#include <unordered_map>

#include "io/files.hpp"

namespace names {

std::string clash(std::span<const Output> outputs) {
  std::unordered_map<std::string, std::size_t> seen;  // resolved path → first output
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto [at, fresh] = seen.try_emplace(files::resolved_path(outputs[i].path), i);
    if (fresh) continue;
    const Output &a = outputs[i], &b = outputs[at->second];
    return fmt::format("{} '{}' is another file of this run: {} '{}'", a.what, shown(a.path),
                       b.what, shown(b.path));
  }
  return {};
}

std::string shown(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Not inside a UTF-8 character: back to the start of the one at max.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace names
