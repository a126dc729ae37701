// Named tolerances of the tests, each with the error once measured and the
// margin kept above it.
#pragma once

namespace tol {

// ---- transforms ----

// ---- initial state ----
// Viscous factor d against (1 − c·s)/(1 + c·s) in double, relative; measured
// 9.5e-8 (about one ulp), kept at 3e-7.
inline constexpr double init_visc_rel = 3e-7;

// ---- operators ----
// Projected mode against (I − k kᵀ/|k|²)·(uh, vh) in double, and its residual
// divergence |kx·uh + ky·vh|/|k|, both relative to |(uh, vh)|; measured 1.1e-7,
// kept at 5e-7.
inline constexpr double proj_rel = 5e-7;
// Physical tendencies of u = A sin x, v = B cos y against the analytic ones,
// relative to the largest squared amplitude; measured 7.8e-5 (round-off of the
// transforms, amplified by |k| up to 362 in the derivatives), kept at 2.5e-4.
inline constexpr double advec_tendency = 2.5e-4;
// Uniform flow: spectral tendencies relative to |U|²·n² and the change of the
// velocity relative to |U|·n²; measured 0 (the transforms of a constant are
// exact), kept at 1e-6.
inline constexpr double advec_uniform = 1e-6;
// Vorticity of analytic fields at the grid points, absolute for fields of unit
// amplitude; measured 5.2e-5 (1.9e-5 for sin y), kept at 1.5e-4.
inline constexpr double vort_abs = 1.5e-4;

// ---- sub-grid stress and filters ----

// Gaussian filter factor against exp(−k²·C) in double, relative: the float
// product k²·C (up to 39.5 for the corner mode) and expf. Measured 1.9e-6.
inline constexpr double gauss_factor_rel = 1e-5;

// One Smagorinsky Euler step: fall of the energy against dt·⟨2·νt·S:S⟩,
// relative; the terms in dt² and the rounding of E. Measured 5.2e-4.
inline constexpr double sgs_energy_rel = 3e-3;

// Imaginary part of the sub-grid tendency of F + iεG over ε against central
// differences of real runs F ± hG, F ± 2hG (ε = 2e-3, h = 1e-2, modes up to
// |k| = 16), relative to the largest derivative. Measured 7.3e-5.
inline constexpr double sgs_complex_step = 5e-4;

// ---- diagnostics ----

}  // namespace tol
