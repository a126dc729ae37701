// Named tolerances of the tests, each with the error once measured and the
// margin kept above it.
#pragma once

namespace tol {

// ---- transforms ----

// ---- initial state ----

// ---- operators ----

// ---- sub-grid stress and filters ----

// ---- diagnostics ----

}  // namespace tol
