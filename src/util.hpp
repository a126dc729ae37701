// Diagnostics of the flow.
#pragma once

#include "def.hpp"

namespace util {

// omega = ∂u/∂y − ∂v/∂x of the spectral velocity, complex, in the natural
// physical layout (x along the row). uh, vh are only read.
// Collective: one inverse transform and one transpose.
void vorticity(const def::Block& uh, const def::Block& vh, def::Block& omega,
               const def::Block& ik, const def::Block& il);

}  // namespace util
