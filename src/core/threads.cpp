/*
 * Keeps one thread count for the process, handed on to OpenMP, and parses OMP_NUM_THREADS
 * separately for the count and for the message on a refused value.
 */
#include "core/threads.hpp"

#include <omp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vortane {

namespace threads {
namespace {

int count_ = 1;

}  // namespace

int count() { return count_; }

void set(int t) {
  count_ = t < 1 ? 1 : t;
  omp_set_num_threads(count_);
}

int from_environment(int max) {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long t = std::strtol(text, &end, 10);
  // "8,4" gives 8; "8x", "0" and an empty text give 1.
  if (end == text || (*end != '\0' && *end != ',') || t < 1 || t > max) return 1;
  return int(t);
}

std::string environment_fault(int max) {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr || *text == '\0') return {};
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would look like one.
  errno = 0;
  const long t = std::strtol(text, &end, 10);
  if (end != text && (*end == '\0' || *end == ',') && errno == 0 && t >= 1 && t <= max)
    return {};
  // Shown as a user gave it, but cut and without control characters.
  std::string shown;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and become '?'.
  for (const char* c = text; *c != '\0' && shown.size() < 60; ++c)
    shown += (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) ? '?' : *c;
  if (std::strlen(text) > 60) shown += "...";
  return "OMP_NUM_THREADS: expected a whole number from 1 to " + std::to_string(max) + ", got '" +
         shown + "'";
}

// Outside a parallel region, id() is 0 and team() is 1.
int id() { return omp_get_thread_num(); }
int team() { return omp_get_num_threads(); }

}  // namespace threads

}  // namespace vortane
