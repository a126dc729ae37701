// Every forcing, one line each: forcing/<name>.cpp defines <name>_entry().
#include <stdexcept>

#include "physics/forcing/forcing.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

// The list expands twice, into the declarations and into the table of find(), so a name added here
// without a matching entry function fails at link time.
#define VORTANE_FORCINGS(X) \
  X(none)                   \
  X(kolmogorov)             \
  X(ring)

namespace forcing {

#define VORTANE_DECLARE(f) const Entry& f##_entry();
VORTANE_FORCINGS(VORTANE_DECLARE)
#undef VORTANE_DECLARE

const Entry& find(settings::ForcingType t) {
#define VORTANE_ENTRY(f) &f##_entry(),
  static const Entry* const all[] = {VORTANE_FORCINGS(VORTANE_ENTRY)};
#undef VORTANE_ENTRY
  // Scanned in list order, so the first entry of a type wins.
  for (const Entry* e : all)
    if (e->type == t) return *e;
  throw std::logic_error("forcing without a registry entry");
}

}  // namespace forcing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
