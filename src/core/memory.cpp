/*
 * Works out how many bytes one process can still get and words the message for a need beyond that.
 * Each probe returns infinity when its source gives no figure, so the minimum taken in available()
 * passes over it; shortfall() compares the need with that minimum.
 */
#include "core/memory.hpp"

#include <fmt/core.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace vortane {

namespace memory {
namespace {

constexpr double unlimited = std::numeric_limits<double>::infinity();

// MemAvailable in bytes, or unlimited when it cannot be read.
double mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    // Drops the unit, which would otherwise be read as the next key and end the loop on a failed
    // number.
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024.0;
  }
  return unlimited;
}

double rlimit(int resource) {
  struct rlimit r {};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return unlimited;
  return double(r.rlim_cur);
}

// A number in a cgroup file, or unlimited ("max", missing).
double cgroup_value(const char* file) {
  std::ifstream in(std::string("/sys/fs/cgroup/") + file);
  std::string text;
  if (!(in >> text) || text == "max") return unlimited;
  try {
    return std::stod(text);
  } catch (...) {
    return unlimited;
  }
}

std::string gib(double bytes) {
  const double g = bytes / (1024.0 * 1024.0 * 1024.0);
  // Below 0.1 GiB the figure switches to MiB: 50 MiB prints as "50.0 MiB", not "0.0 GiB".
  return g >= 0.1 ? fmt::format("{:.1f} GiB", g) : fmt::format("{:.1f} MiB", bytes / 1048576.0);
}

}  // namespace

double available(int on_node) {
  const int p = std::max(on_node, 1);
  double a = mem_available() / p;
  // The two limits hold for each process by itself, so they are not divided by p.
  a = std::min(a, rlimit(RLIMIT_AS));
  a = std::min(a, rlimit(RLIMIT_DATA));
  const double max = cgroup_value("memory.max"), used = cgroup_value("memory.current");
  // Both figures must be known, since an infinite use would make the difference minus infinity.
  // With 8 GiB allowed, 2 GiB used and p = 2, each process gets 3 GiB.
  if (max < unlimited && used < unlimited) a = std::min(a, (max - used) / p);
  return a;
}

std::string shortfall(double need, int on_node) {
  const double a = available(on_node);
  if (need <= a) return {};
  return fmt::format(
      "the grid needs about {} per process, and {} is available to each of the {} processes of "
      "this node",
      gib(need), gib(a), std::max(on_node, 1));
}

}  // namespace memory

}  // namespace vortane
