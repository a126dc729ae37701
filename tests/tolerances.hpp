// Named tolerances of the tests, each with the error once measured and the
// margin kept above it.
#pragma once

namespace tol {

// ---- transforms ----

// ---- initial state ----

// ---- operators ----

// ---- sub-grid stress and filters ----

// Gaussian filter factor against exp(−k²·C) in double, relative: the float
// product k²·C (up to 39.5 for the corner mode) and expf. Measured 1.9e-6.
inline constexpr double gauss_factor_rel = 1e-5;

// ---- diagnostics ----

}  // namespace tol
