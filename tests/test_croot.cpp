// The fast principal square root against the C library's csqrtf, bit for bit:
// a table of extreme inputs and many millions of sampled ones, through the
// scalar form and every vector kernel, out of place and in place.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/croot.hpp"
#include "core/def.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"

using namespace vortane;

namespace {

using def::cplx;

std::uint64_t bits(cplx z) {
  return std::uint64_t(std::bit_cast<std::uint32_t>(z.real())) << 32 |
         std::bit_cast<std::uint32_t>(z.imag());
}

using Kernel = void (*)(const cplx*, cplx*, int);

void scalar_kernel(const cplx* in, cplx* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = croot::csqrt(in[i]);
}

struct NamedKernel {
  const char* name;
  Kernel run;
};

std::vector<NamedKernel> kernels() {
  std::vector<NamedKernel> k = {{"csqrt", scalar_kernel},
                                {"csqrt_n", croot::csqrt_n},
                                {"csqrt_n_sse2", croot::csqrt_n_sse2}};
  if (croot::avx_supported()) k.push_back({"csqrt_n_avx", croot::csqrt_n_avx});
  return k;
}

// Compares every kernel with csqrtf on the inputs, out of place and in place.
// Returns the number of differing results; reports the first few.
long mismatches(const std::vector<cplx>& in) {
  const int count = int(in.size());
  std::vector<cplx> want(count), got(count);
  for (int i = 0; i < count; ++i) want[i] = croot::csqrt_lib(in[i]);
  long bad = 0;
  for (const NamedKernel& k : kernels()) {
    for (bool in_place : {false, true}) {
      if (in_place) {
        got = in;
        k.run(got.data(), got.data(), count);
      } else {
        k.run(in.data(), got.data(), count);
      }
      for (int i = 0; i < count; ++i) {
        if (bits(got[i]) == bits(want[i])) continue;
        if (++bad <= 5)
          ADD_FAILURE() << k.name << (in_place ? " in place" : "") << ": sqrt(" << std::hexfloat
                        << in[i].real() << ", " << in[i].imag() << ") = (" << got[i].real() << ", "
                        << got[i].imag() << "), csqrtf gives (" << want[i].real() << ", "
                        << want[i].imag() << ")";
      }
    }
  }
  return bad;
}

float from_bits(std::uint32_t u) { return std::bit_cast<float>(u); }

// Real and imaginary parts taken from this list in every combination: zeros
// of both signs, subnormals, the thresholds where the library rescales
// (2·FLT_MIN, FLT_MAX/4) and their neighbours, the largest finite value,
// infinities and NaNs.
TEST(Csqrt, ExtremeInputsGiveTheLibraryBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = FLT_MAX / 4, tiny = 2 * FLT_MIN;
  const std::vector<float> mags = {
      0.0f,        FLT_TRUE_MIN, 3 * FLT_TRUE_MIN, from_bits(0x00400000), from_bits(0x007fffff),
      FLT_MIN,     std::nextafter(tiny, 0.0f), tiny, std::nextafter(tiny, inf), 4 * FLT_MIN,
      1e-30f,      0.5f,         1.0f,             std::nextafter(1.0f, 2.0f), 2.0f,
      3.0f,        1e30f,        std::nextafter(big, 0.0f), big, std::nextafter(big, inf),
      4 * (big / 2), FLT_MAX,    inf,              nan,                  from_bits(0x7fa00000)};
  std::vector<float> parts;
  for (float m : mags) {
    parts.push_back(m);
    parts.push_back(-m);
  }
  std::vector<cplx> in;
  for (float x : parts)
    for (float y : parts) in.emplace_back(x, y);
  // A group of vector lanes where one lane needs the library and the others
  // do not, at every lane position.
  for (int lane = 0; lane < 8; ++lane)
    for (int j = 0; j < 8; ++j) in.push_back(j == lane ? cplx(-4.0f, 0.0f) : cplx(1.5f, 1e-7f));
  const long bad = mismatches(in);
  EXPECT_TRUE(mpi_test::all_ranks(bad == 0))
      << bad << " results differ on rank " << fields::g().rank;
}

// Inputs in groups of 2^16, each rank drawing its own: uniform bit patterns
// (every exponent, subnormals, infinities and NaNs alike); parts with
// exponents near each other, where |z| depends on both; and values such as
// 2·S:S of a flow takes, a positive real part over twelve decades with an
// imaginary part 10^-3 … 10^-9 of it, a tenth of them with a negative real
// part.
TEST(Csqrt, SampledInputsGiveTheLibraryBits) {
  std::mt19937_64 rng(0x5eed0000u + unsigned(fields::g().rank));
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const int group = 1 << 16;
  std::vector<cplx> in(group);
  long bad = 0, total = 0;
  auto run = [&](auto draw, int groups) {
    for (int g = 0; g < groups; ++g) {
      for (cplx& z : in) z = draw();
      bad += mismatches(in);
      total += group;
    }
  };
  run([&] { return cplx(from_bits(std::uint32_t(rng())), from_bits(std::uint32_t(rng()))); }, 256);
  run(
      [&] {
        const int e1 = int(rng() % 280) - 150;
        const int e2 = e1 + int(rng() % 61) - 30;
        const float x = std::ldexp(float(1.0 + uni(rng)), e1);
        const float y = std::ldexp(float(1.0 + uni(rng)), e2);
        return cplx(rng() & 1 ? x : -x, rng() & 1 ? y : -y);
      },
      256);
  run(
      [&] {
        const double re = std::pow(10.0, -4.0 + 12.0 * uni(rng));
        const double im = re * std::pow(10.0, -9.0 + 6.0 * uni(rng));
        return cplx(float(uni(rng) < 0.1 ? -re : re), float(rng() & 1 ? im : -im));
      },
      128);
  EXPECT_GE(total, 40000000);
  EXPECT_TRUE(mpi_test::all_ranks(bad == 0)) << bad << " of " << total
                                               << " results differ on rank " << fields::g().rank;
}

// Array lengths that leave a tail after the last full group of lanes.
TEST(Csqrt, TailsOfEveryLength) {
  std::mt19937 rng(7u + unsigned(fields::g().rank));
  std::uniform_real_distribution<float> uni(-2.0f, 2.0f);
  long bad = 0;
  for (int count = 1; count <= 17; ++count) {
    std::vector<cplx> in(count);
    for (cplx& z : in) z = {uni(rng), uni(rng)};
    in[count - 1] = {-1.0f, 0.0f};
    bad += mismatches(in);
  }
  EXPECT_TRUE(mpi_test::all_ranks(bad == 0));
}

}  // namespace
