// Named tolerances of the tests, each with the error once measured and the
// margin kept above it.
#pragma once

namespace tol {

// ---- transforms ----
// Impulse, ones and constant fields: every sum is exact in single precision
// (measured error 0); none allowed.
inline constexpr float fft_exact = 0.0f;
// ifft2 of the single mode kx = 1, relative to n2i: measured 1.2e-7 (one ulp
// of the cosine), allowed 5e-7.
inline constexpr float fft_mode = 5e-7f;
// ifft2(fft2(x)) − x for x uniform in [−1, 1)²: measured 7.3e-7, allowed 3e-6.
inline constexpr float fft_round_trip = 3e-6f;
// Distributed against FFTW's serial 2-D transform, largest difference over the
// largest value, random input as above: measured 1.8e-7, allowed 1e-6.
inline constexpr double fft_serial = 1e-6;

// ---- initial state ----

// ---- operators ----

// ---- sub-grid stress and filters ----

// ---- diagnostics ----

}  // namespace tol
