// Run parameters, run settings and per-process run state of a Vortane run,
// and the block type that holds one process's share of a field.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <string_view>

#ifndef VORTANE_N
#define VORTANE_N 512
#endif
#ifndef VORTANE_NPROC
#define VORTANE_NPROC 2
#endif

namespace def {

// A complex value is a pair of floats, real part first (layout-compatible
// with fftwf_complex and MPI_C_COMPLEX).
using cplx = std::complex<float>;

// ---- build-time constants -------------------------------------------------
inline constexpr int root = 0;
inline constexpr float pi = 3.1415927f;
inline constexpr cplx ii{0.0f, 1.0f};

inline constexpr int n = VORTANE_N;
inline constexpr int nproc_build = VORTANE_NPROC;
inline constexpr int bs = n * n / nproc_build;  // values of one field per process
inline constexpr int nrows = bs / n;            // local rows of a block
inline constexpr int nt = 10000;

inline constexpr float n2i = 1.0f / float(n * n);  // 2^-18 for n = 512, exact
inline constexpr float lx = 2.0f * pi;
inline constexpr float ly = 2.0f * pi;
inline constexpr float dx = lx / float(n);
inline constexpr float dy = ly / float(n);
inline constexpr float t = 1.0f;
inline constexpr float dt = 0.0025f;
inline constexpr float dts = 0.5f * dt;  // weight of the previous tendency (AB2)
inline constexpr float dtl = 1.5f * dt;  // weight of the current tendency (AB2)
inline constexpr float theta = 0.5f;
inline constexpr float re = 2933.544f;
inline constexpr float c = 0.5f;
inline constexpr float hyper = 1.0f;
inline constexpr float cs = 0.4f;
// (cs·dx)², the inner product rounded first; squaring cs and dx separately
// lands one ulp higher.
inline constexpr float cs2 = (cs * dx) * (cs * dx);
inline constexpr float kc = float(n / 3);
// Crank–Nicolson coefficient theta·dt/re of the viscous factor.
inline constexpr float visc = theta * dt / re;

static_assert(n % nproc_build == 0, "the process count must divide n");
static_assert(bs % n == 0, "a block must hold whole rows");

// ---- run settings ---------------------------------------------------------
// Four characters, compared with trailing blanks ignored: "DNS " or "LES ".
inline std::array<char, 4> run_type = {'D', 'N', 'S', ' '};
inline int plot_freq = 500;
inline int steps = nt;  // length of the time loop; nt unless the user asks otherwise

// ---- run state, one set per process --------------------------------------
inline int rank = 0;
inline int nproc = 0;
inline int ierr = 0;
inline int tt = 0;
inline int ind = 0;
inline float tstart = 0.0f;
inline float tfinish = 0.0f;
inline float telapsed = 0.0f;

// Text comparison with the shorter operand padded with blanks, letter case
// significant: "DNS " equals "DNS".
bool run_type_is(std::string_view name);

// ---- blocks ---------------------------------------------------------------
// One process's bs values of a field: nrows local rows of n contiguous values.
// Storage is 64-byte aligned, so every row starts on the same alignment (rows
// lie n·sizeof(T) bytes apart), and is zero when made. The first blocks of a
// process, its process-wide ones, share one arena of 2 MiB pages, where a
// block keeps its place until the process ends; later ones are mapped on
// their own. Blocks are never copied implicitly: a whole-block copy is the
// named call copy().
template <class T>
class BasicBlock {
 public:
  BasicBlock();
  ~BasicBlock();
  BasicBlock(const BasicBlock&) = delete;
  BasicBlock& operator=(const BasicBlock&) = delete;

  static constexpr int size() { return bs; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }
  std::span<T, bs> span() { return std::span<T, bs>(data_, bs); }
  std::span<const T, bs> span() const { return std::span<const T, bs>(data_, bs); }
  // Local row r (0-based).
  std::span<T, n> row(int r) { return std::span<T, n>(data_ + std::size_t(r) * n, n); }
  std::span<const T, n> row(int r) const {
    return std::span<const T, n>(data_ + std::size_t(r) * n, n);
  }

 private:
  T* data_;
  std::size_t offset_;  // of data_ into its own mapping; all ones in the arena
};

using Block = BasicBlock<cplx>;
using RealBlock = BasicBlock<float>;

extern template class BasicBlock<cplx>;
extern template class BasicBlock<float>;

// Whole-block copy dst = src.
template <class T>
void copy(const BasicBlock<T>& src, BasicBlock<T>& dst);

// ---- complex arithmetic ---------------------------------------------------
// Element access by parts: GCC's vectorizer gives up on loops that copy whole
// std::complex values to or from memory, so hot loops load and store through
// the two parts.
inline cplx load(const cplx& z) { return {z.real(), z.imag()}; }
inline void store(cplx& dst, cplx z) {
  dst.real(z.real());
  dst.imag(z.imag());
}

// The full complex product as written, re = a·c − b·d, im = a·d + b·c.
// std::complex's operator* differs for non-finite values (NaN recovery).
inline cplx cmul(cplx p, cplx q) {
  return {p.real() * q.real() - p.imag() * q.imag(), p.real() * q.imag() + p.imag() * q.real()};
}
// A real coefficient scaling both parts.
inline cplx rscale(float x, cplx z) { return {x * z.real(), x * z.imag()}; }
// The product with the complex number (x, 0): re = x·re − 0·im, im = x·im + 0·re.
// Equal to rscale for finite values but for the sign of zeros.
inline cplx rmul(float x, cplx z) {
  return {x * z.real() - 0.0f * z.imag(), x * z.imag() + 0.0f * z.real()};
}

}  // namespace def
