#include "core/threads.hpp"

#include <omp.h>

#include <cstdlib>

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
  if (end == text || (*end != '\0' && *end != ',') || t < 1 || t > max) return 1;
  return int(t);
}

int id() { return omp_get_thread_num(); }
int team() { return omp_get_num_threads(); }

}  // namespace threads
