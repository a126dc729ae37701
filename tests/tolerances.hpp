// Named tolerances of the tests, each with the error once measured and the
// margin kept above it.
#pragma once

namespace tol {

// ---- transforms ----
// Impulse, ones and constant fields: every sum is exact in single precision
// (measured error 0); none allowed.
inline constexpr def::real fft_exact = 0.0f;
// ifft2 of the single mode kx = 1, relative to n2i: measured 1.2e-7 (one ulp
// of the cosine), allowed 5e-7.
inline constexpr def::real fft_mode = 5e-7f;
// ifft2(fft2(x)) − x for x uniform in [−1, 1)²: measured 7.3e-7, allowed 3e-6.
inline constexpr def::real fft_round_trip = 3e-6f;
// Distributed against FFTW's serial 2-D transform, largest difference over the
// largest value, random input as above: measured 1.8e-7, allowed 1e-6.
inline constexpr double fft_serial = 1e-6;

// ---- initial state ----
// Viscous factor d against (1 − c·s)/(1 + c·s) in double, relative; measured
// 9.5e-8 (about one ulp), kept at 3e-7.
inline constexpr double init_visc_rel = 3e-7;

// Shaped initial spectrum against ½|k|⁴·exp(−π|k|²/16) in double, relative:
// the rounding of the exponent (and of π/16) is amplified by the exponent
// itself, up to 118 at |k|² = 599; measured 1.09e-5, kept at 3e-5.
inline constexpr double shape_rel = 3e-5;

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
// E, Z and the dissipation rates of analytic fields against their closed forms
// (LES: the grid mean of the analytic |S|³), relative; measured 5.2e-7, kept at 5e-6.
inline constexpr double diag_rel = 5e-6;
// max |ω| and max(|u|, |v|) (the CFL number) relative to the field's largest
// value; measured 3.9e-6, kept at 4e-5.
inline constexpr double diag_max_abs = 4e-5;
// Ratio of the imaginary to the real physical velocity, absolute; measured
// 2.2e-7 (rounding of real fields), kept at 2e-6.
inline constexpr double diag_imag_abs = 2e-6;

// ---- forces and the implicit factor ----
// A force brought to physical space against its formula, relative to its
// largest value (the Kolmogorov sine; the ring's imaginary parts and
// divergence): measured 1.6e-7, kept at 1e-6.
inline constexpr double force_rel = 1e-6;
// The implicit factor with drag and hyperviscosity against the formula in
// double, absolute: one rounding, measured 3.0e-8, kept at 1.2e-7.
inline constexpr double damping_abs = 1.2e-7;

// ---- the two precisions ----
// The single build's velocity after 20 steps from a seeded field against the
// double build's, largest difference over the largest mode: the rounding of
// the single build's transforms, added up over the steps; measured 1.62e-6
// (rk3; 1.50e-6 ab2-split, 2.8e-7 NONE), the same on 512² and 64², kept at
// 5e-6. The steps change the flow by 1.5e-3 on the same measure.
inline constexpr double precision_pair = 5e-6;

}  // namespace tol
