#include "driver/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "driver/settings.hpp"
#include "io/paths.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace config {
namespace {

// A descriptor, closed once.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole of the file at path into text, read from one descriptor: the
// fault for "--config NAME: ...", or empty.
std::string read_text(const std::string& path, std::string& text) {
  // O_NONBLOCK: a FIFO is opened at once instead of waiting for a writer,
  // and refused below with the rest that is not a regular file; O_NOCTTY: a
  // terminal named here does not become ours.
  const Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return std::strerror(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode))
    return fmt::format("is not a regular file ({})", paths::kind(st.st_mode));
  const std::string too_large = fmt::format(
      "is larger than 1 MiB ({} bytes), the most a configuration file may hold", max_bytes);
  if (std::size_t(st.st_size) > max_bytes) return too_large;
  // Read to the bound whatever the size said: the file may grow meanwhile.
  text.resize(max_bytes + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t k = ::read(f.fd, text.data() + got, text.size() - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return std::strerror(errno);
    if (k == 0) break;
    got += std::size_t(k);
  }
  if (got > max_bytes) return too_large;
  text.resize(got);
  return {};
}

std::string_view type_name(toml::node_type t) {
  switch (t) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// The bytes of the document at a position toml++ gives (line and column
// from 1, the column counted in code points).
std::size_t offset(std::string_view doc, const toml::source_position& at) {
  std::size_t i = 0;
  for (toml::source_index line = 1; line < at.line && i < doc.size(); ++i)
    if (doc[i] == '\n') ++line;
  for (toml::source_index col = 1; col < at.column && i < doc.size();) {
    ++i;
    // A byte 10xxxxxx continues the code point before it.
    while (i < doc.size() && (static_cast<unsigned char>(doc[i]) & 0xC0) == 0x80) ++i;
    ++col;
  }
  return i;
}

// A float's text as written, so that it is rounded once, by the setting's
// own conversion: "1.000000059604644775390625000000001" would be rounded
// twice through a double. Without its digit separators and leading '+'.
std::string float_text(std::string_view doc, const toml::node& v) {
  std::size_t i = offset(doc, v.source().begin);
  std::string t;
  for (; i < doc.size() && std::strchr("0123456789+-._eEinfa", doc[i]) != nullptr && doc[i] != 0;
       ++i)
    if (doc[i] != '_') t += doc[i];
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) t = fmt::format("{}", *v.value<double>());
  return t;
}

class Reader {
 public:
  Reader(const std::string& path, std::string_view doc) : path_(paths::shown(path)), doc_(doc) {
    for (const settings::Setting& r : settings::table())
      if (r.option != nullptr) keys_.emplace_back(r.option + 2);
  }

  // Every key of t, tables within it as groups, in the file's order; false
  // at the first fault.
  bool read(const toml::table& t, File& out) {
    std::vector<Key> keys;
    gather(t, keys);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return a.line < b.line; });
    for (const Key& k : keys)
      if (!take(k, out)) return false;
    return true;
  }

 private:
  struct Key {
    std::string name;
    int line;
    const toml::node* value;
  };

  // The keys of t and of the tables in it, whatever their names: a table
  // only groups its keys.
  static void gather(const toml::table& t, std::vector<Key>& keys) {
    for (auto&& [k, v] : t) {
      if (v.is_table())
        gather(*v.as_table(), keys);
      else
        keys.push_back({std::string(k.str()), int(k.source().begin.line), &v});
    }
  }

  // The item of key k, or false with the fault.
  bool take(const Key& k, File& out) {
    const settings::Setting* row = settings::find("--" + k.name);
    if (row == nullptr) {
      const std::string* near = nearest(k.name, keys_);
      out.fault = fmt::format("{}:{}: {}: no such setting{}", path_, k.line, paths::shown(k.name),
                              near != nullptr ? "; did you mean " + *near + "?" : "");
      return false;
    }
    const auto [first, fresh] = lines_.emplace(row->option, k.line);
    if (!fresh) {
      out.fault = fmt::format("{}:{}: {}: given twice (first on line {})", path_, k.line,
                              row->option, first->second);
      return false;
    }
    const toml::node& v = *k.value;
    const toml::node_type type = v.type();
    const bool flag = row->toml == settings::Toml::flag;
    std::string text;
    if (flag && type == toml::node_type::boolean)
      text = *v.value<bool>() ? "true" : "false";
    else if (!flag && type == toml::node_type::string)
      text = *v.value<std::string>();
    else if (!flag && type == toml::node_type::integer)
      text = std::to_string(*v.value<std::int64_t>());
    else if (!flag && type == toml::node_type::floating_point)
      text = float_text(doc_, v);
    else {
      out.fault = fmt::format("{}:{}: {}: expected {}, got {}", path_, k.line, row->option,
                              flag                                   ? "true or false"
                              : row->toml == settings::Toml::number ? "a number"
                                                                     : "a string",
                              type_name(type));
      return false;
    }
    out.items.push_back({row->option, std::move(text), k.line});
    return true;
  }

  std::string path_;
  std::string_view doc_;
  std::vector<std::string> keys_;
  std::map<std::string, int> lines_;  // the line of each option given
};

// The edit distance of a and b: insertions, deletions, substitutions.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Whether t is UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3
                                       : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > t.size()) return false;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t j = 1; j < n; ++j) {
      const unsigned char d = static_cast<unsigned char>(t[i + j]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

File read(const std::string& path) {
  File out;
  std::string text;
  if (std::string f = read_text(path, text); !f.empty()) {
    out.fault = fmt::format("--config {}: {}", paths::quoted(path), f);
    return out;
  }
  toml::table doc;
  try {
    doc = toml::parse(std::string_view(text), std::string_view(path));
  } catch (const toml::parse_error& e) {
    out.fault = fmt::format("{}:{}: not TOML: {}", paths::shown(path), int(e.source().begin.line),
                            e.description());
    return out;
  }
  Reader(path, text).read(doc, out);
  if (!out.fault.empty()) out.items.clear();
  return out;
}

const std::string* nearest(std::string_view name, const std::vector<std::string>& known) {
  const std::string* near = nullptr;
  std::size_t best = std::string::npos;
  for (const std::string& k : known)
    if (const std::size_t d = distance(name, k); d < best) {
      best = d;
      near = &k;
    }
  if (near != nullptr && (best <= 2 || best <= name.size() / 3)) return near;
  return nullptr;
}

std::string toml_string(std::string_view t) {
  if (!utf8(t)) return {};
  auto control = [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  };
  const bool controls = std::any_of(t.begin(), t.end(), control);
  const bool quote = t.find('"') != std::string_view::npos;
  const bool backslash = t.find('\\') != std::string_view::npos;
  if (!controls && !quote && !backslash) return fmt::format("\"{}\"", t);
  if (!controls && t.find('\'') == std::string_view::npos) return fmt::format("'{}'", t);
  std::string out = "\"";
  for (const char c : t) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (control(c))
          out += fmt::format("\\u{:04X}", unsigned(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  return out + '"';
}

}  // namespace config

}  // namespace VORTANE_PRECISION
}  // namespace vortane
