#include "physics/guard.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace guard {

bool finite(std::span<const def::cplx> z) {
  // A real is NaN or ±inf exactly when its exponent bits (eight of a float,
  // eleven of a double) are all set. The verdict is an OR over all parts,
  // which the compiler may vectorise freely: integer operations, no rounding.
  using Bits = std::conditional_t<def::double_precision, std::uint64_t, std::uint32_t>;
  constexpr Bits exponent = def::double_precision ? Bits(0x7ff0000000000000ull) : Bits(0x7f800000u);
  const def::real* x = reinterpret_cast<const def::real*>(z.data());
  const std::size_t count = 2 * z.size();
  Bits bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Bits bits;
    std::memcpy(&bits, x + i, sizeof bits);
    bad |= Bits((bits & exponent) == exponent);
  }
  return bad == 0;
}

std::string Nonfinite::fields() const {
  if (u && v) return "u and v";
  return u ? "u" : "v";
}

Nonfinite check(const block::Block& u, const block::Block& v) {
  int mine = (finite(u.span()) ? 0 : 1) | (finite(v.span()) ? 0 : 2);
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_BOR, MPI_COMM_WORLD);
  return {(all & 1) != 0, (all & 2) != 0};
}

std::string non_finite(std::span<const Part> parts) {
  std::vector<int> mine(parts.size()), all(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) mine[k] = finite(parts[k].block->span()) ? 0 : 1;
  MPI_Allreduce(mine.data(), all.data(), int(all.size()), MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<const std::string*> bad;
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (all[k] != 0) bad.push_back(&parts[k].name);
  std::string text;
  for (std::size_t k = 0; k < bad.size(); ++k)
    text += (k == 0 ? "" : k + 1 == bad.size() ? " and " : ", ") + *bad[k];
  return text;
}

}  // namespace guard

}  // namespace VORTANE_PRECISION
}  // namespace vortane
