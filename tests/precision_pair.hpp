// Small runs made in the build's real type and handed back in double, so
// that one program can hold the single and the double library side by side
// and compare what each computes. precision_pair.cpp defines them once per
// precision: with the single build's headers into test_precision_pair
// itself, and with the double build's into an object library of its own.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// What the two builds exchange: nothing of the real type, so that both see
// the same definitions.
namespace pair {

// The spectral velocity of this process, u's block then v's, each value
// widened to double (exactly: a float is a double).
using Field = std::vector<std::complex<double>>;

enum class Type { dns, les, none };

// A seeded run of n² points on the 2π square with the default settings but
// these: the run type, the time scheme, the two-thirds rule, the seed; it
// takes `steps` steps of the default dt.
struct Case {
  const char* name;
  Type type;
  const char* scheme;
  bool dealias;
  int steps;
  std::uint64_t seed;
};

}  // namespace pair

namespace vortane {
inline namespace VORTANE_PRECISION {

// The seeded initial velocity, seeded::field of the default energy, of
// process `rank` of nproc on n² points. Not collective.
pair::Field pair_seeded_modes(int n, int nproc, int rank, std::uint64_t seed);

// The velocity after c.steps steps of the run of c from its seeded field:
// the run made, its plans made and destroyed, as the driver does.
// Collective.
pair::Field pair_flow(const pair::Case& c, int n, int nproc, int rank);

}  // namespace VORTANE_PRECISION
}  // namespace vortane
