#include "physics/guard.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstring>

namespace guard {

bool finite(std::span<const def::cplx> z) {
  // A float is NaN or ±inf exactly when its eight exponent bits are all set.
  // The verdict is an OR over all parts, which the compiler may vectorise
  // freely: integer operations, no rounding.
  constexpr std::uint32_t exponent = 0x7f800000u;
  const float* x = reinterpret_cast<const float*>(z.data());
  const std::size_t count = 2 * z.size();
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    bad |= std::uint32_t((bits & exponent) == exponent);
  }
  return bad == 0;
}

std::string Verdict::fields() const {
  if (u && v) return "u and v";
  return u ? "u" : "v";
}

Verdict check(const block::Block& u, const block::Block& v) {
  int mine = (finite(u.span()) ? 0 : 1) | (finite(v.span()) ? 0 : 2);
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_BOR, MPI_COMM_WORLD);
  return {(all & 1) != 0, (all & 2) != 0};
}

}  // namespace guard
