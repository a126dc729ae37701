// Counter-based hashing of small integers into uniform 64-bit words.
#pragma once

#include <cstdint>

namespace vortane {

namespace hash {

// The splitmix64 finaliser: a bijection of 64-bit words whose every output
// bit depends on every input bit (the golden-ratio increment first).
constexpr std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace hash

}  // namespace vortane
