// Slab transpose and distributed 2-D transforms, on the launched process count
// and the test grid.
#include <gtest/gtest.h>
#include <fftw3.h>
#include <fmt/core.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/collective.hpp"
#include "core/def.hpp"
#include "transforms/fft.hpp"
#include "fields.hpp"
#include "mpi_test.hpp"
#include "transforms/shared_slabs.hpp"
#include "core/threads.hpp"
#include "tolerances.hpp"

using namespace vortane;

// Every all-to-all of the program passes through here (MPI profiling
// interface), so a test can count the exchanges a transform makes.
// The barriers are counted too: a transform through shared slabs makes one.
namespace {
int alltoall_calls = 0;
int barrier_calls = 0;
}
extern "C" int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                            int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  ++alltoall_calls;
  return PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}
extern "C" int MPI_Barrier(MPI_Comm comm) {
  ++barrier_calls;
  return PMPI_Barrier(comm);
}

namespace {

using block::Block;
using def::cplx;
using fields::global_row;

const grid::Grid& g() { return fields::g(); }
fft::Transforms& tr() { return fields::transforms(); }

bool same_bits(const Block& a, const Block& b) {
  return std::memcmp(a.data(), b.data(), sizeof(cplx) * std::size_t(a.size())) == 0;
}

void fill(Block& b, const std::function<cplx(int R, int C)>& f) {
  const int n = g().nx;
  for (int i = 0; i < g().nrows; ++i)
    for (int j = 0; j < n; ++j) b[i * n + j] = f(global_row(i), j);
}

// Arbitrary 32-bit patterns in both parts of `count` values (NaNs with
// payloads, infinities, subnormals, zeros of either sign among them), with a
// few special values placed for certain.
void fill_random_bits(cplx* b, int count, unsigned seed) {
  std::mt19937 gen(seed + 7919u * unsigned(g().rank));
  auto* f = reinterpret_cast<std::uint32_t*>(b);
  for (int i = 0; i < 2 * count; ++i) f[i] = gen();
  const std::uint32_t specials[] = {0x80000000u, 0x00000000u, 0x7F800000u, 0xFF800000u,
                                    0x7FC00001u, 0xFFA5A5A5u, 0x00000001u, 0x807FFFFFu};
  for (int s = 0; s < 8; ++s) f[2 * (s * 4099 % count) + s % 2] = specials[s];
}
void fill_random_bits(Block& b, unsigned seed) { fill_random_bits(b.data(), b.size(), seed); }

// Finite values, both parts uniform in [−1, 1).
void fill_random(Block& b, unsigned seed) {
  std::mt19937 gen(seed + 104729u * unsigned(g().rank));
  std::uniform_real_distribution<def::real> u(-1.0f, 1.0f);
  for (int i = 0; i < b.size(); ++i) b[i] = {u(gen), u(gen)};
}

// ---- references ------------------------------------------------------------

// The transpose written straight from its index mapping: contiguous runs of nb
// values packed per destination, one all-to-all, and the unpack that reads the
// receive buffer with stride nb.
void naive_transpose(Block& a) {
  Block s1 = fields::block(), s2 = fields::block();
  const int n = g().nx, nproc = g().nproc, nb = g().nrows, nb2 = nb * nb;
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nproc; ++j)
      for (int k = 0; k < nb; ++k) s1[j * nb2 + i * nb + k] = a[i * nproc * nb + j * nb + k];
  PMPI_Alltoall(s1.data(), nb2, collective::type<def::cplx>(), s2.data(), nb2, collective::type<def::cplx>(), MPI_COMM_WORLD);
  for (int k = 0; k < nb; ++k)
    for (int j = 0; j < n; ++j) a[k * n + j] = s2[j * nb + k];
}

VORTANE_FFTW(complex)* fc(cplx* p) { return reinterpret_cast<VORTANE_FFTW(complex)*>(p); }

// The larger of a and b, and NaN if either is: a NaN must fail the check
// that the largest error is small (std::max and fmax would pass over it).
double worse(double a, double b) { return a > b || std::isnan(a) ? a : b; }

// The 2-D transform as three separate passes and a separate normalisation
// pass, on 1-D plans of its own made exactly as the transforms make theirs.
class NaiveFft {
 public:
  NaiveFft() : rows_(2, g().nx), temp_(fields::block()) {
    fwd_ = VORTANE_FFTW(plan_dft_1d)(g().nx, fc(rows_.row(0).data()), fc(rows_.row(1).data()),
                             FFTW_FORWARD, FFTW_ESTIMATE);
    bwd_ = VORTANE_FFTW(plan_dft_1d)(g().nx, fc(rows_.row(0).data()), fc(rows_.row(1).data()),
                             FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  ~NaiveFft() {
    VORTANE_FFTW(destroy_plan)(fwd_);
    VORTANE_FFTW(destroy_plan)(bwd_);
  }
  void fft2(Block& in, Block& out) { run(fwd_, in, out); }
  void ifft2(Block& in, Block& out) {
    run(bwd_, in, out);
    for (int i = 0; i < out.size(); ++i) out[i] = def::rmul(g().n2i, out[i]);
  }

 private:
  void run(fft::Plan p, Block& in, Block& out) {
    for (int r = 0; r < g().nrows; ++r)
      VORTANE_FFTW(execute_dft)(p, fc(in.row(r).data()), fc(temp_.row(r).data()));
    naive_transpose(temp_);
    for (int r = 0; r < g().nrows; ++r)
      VORTANE_FFTW(execute_dft)(p, fc(temp_.row(r).data()), fc(out.row(r).data()));
  }
  Block rows_, temp_;
  fft::Plan fwd_, bwd_;
};

// The whole n × n field on the root, rows in global order (other ranks: empty).
std::vector<cplx> gather(const Block& b) {
  const int n = g().nx;
  std::vector<cplx> all(g().rank == def::root ? std::size_t(n) * n : 0);
  MPI_Gather(b.data(), b.size(), collective::type<def::cplx>(), all.data(), b.size(), collective::type<def::cplx>(), def::root,
             MPI_COMM_WORLD);
  return all;
}

bool on_root_verdict(bool root_verdict) {
  int v = root_verdict ? 1 : 0;
  MPI_Bcast(&v, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  return v != 0;
}

// ---- slab transpose --------------------------------------------------------

TEST(Transpose, IndexValuedFieldIsTransposed) {
  const int n = g().nx;
  Block a = fields::block();
  fill(a, [](int R, int C) { return cplx(def::real(R + 1), def::real(C + 1)); });
  tr().mpitranspose(a);
  int wrong = 0;
  for (int i = 0; i < g().nrows; ++i)
    for (int j = 0; j < n; ++j) {
      const cplx want(def::real(j + 1), def::real(global_row(i) + 1));
      if (a[i * n + j] != want && wrong++ < 5)
        ADD_FAILURE() << "local row " << i << " pos " << j << ": " << a[i * n + j] << " want " << want;
    }
  EXPECT_TRUE(mpi_test::all_ranks(wrong == 0));
}

// One value set at global (row R, position C), every other zero: afterwards
// it sits at global (C, R) on the process that holds global row C, with its
// bits, and every other value of every process is still +0.
TEST(Transpose, SingleValueLandsInOnePlace) {
  struct Case {
    const char* name;
    int row, pos;  // global, 0-based
  };
  const int n = g().nx, nb = g().nrows, e = n / 16;
  const int last = (g().nproc - 1) * nb;  // first global row of the last process
  const Case cases[] = {
      {"first process keeps global (0, 1)", 0, 1},
      {"the diagonal of the last process stays", last, last},
      {"the last value of the first slab row goes to the last process", 0, n - 1},
      {"from the last process to the first", n - 1, 2},
      {"from the first process to the second", 0, (nb + e) % n},
      {"from the second process to the first", (nb + nb / 2) % n, 3},
  };
  const cplx marker(-0.0f, 3.25f);
  bool ok = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block a = fields::block();
    const int src_rank = c.row / nb, dst_rank = c.pos / nb;
    if (g().rank == src_rank) a[(c.row - src_rank * nb) * n + c.pos] = marker;
    tr().mpitranspose(a);
    bool here = true;
    const int dst = (c.pos - dst_rank * nb) * n + c.row;
    for (int i = 0; i < a.size(); ++i) {
      const bool at = g().rank == dst_rank && i == dst;
      if (!fields::same_bits(a[i], at ? marker : cplx(0.0f, 0.0f))) here = false;
    }
    EXPECT_TRUE(here) << "rank " << g().rank;
    ok = ok && here;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

TEST(Transpose, MovesEveryBitAsTheReferenceAndTwiceRestores) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Block a = fields::block(), ref = fields::block(), orig = fields::block();
    fill_random_bits(a, seed);
    block::copy(a, ref);
    block::copy(a, orig);
    tr().mpitranspose(a);
    naive_transpose(ref);
    EXPECT_TRUE(mpi_test::all_ranks(same_bits(a, ref))) << "differs from the stride-nb reference";
    tr().mpitranspose(a);
    EXPECT_TRUE(mpi_test::all_ranks(same_bits(a, orig))) << "two transposes do not restore";
  }
}

// The local tiled transpose on its own. Source and destination are arrays of
// exactly the extent each case reads and writes, with a guard of values after
// each: partial tiles at either edge, a single value, strided sub-matrices,
// and the unpack's own shape (n rows of nb read into nb rows of n) and a strip
// of it, for this grid's nb and for two slabs.
TEST(Transpose, TiledMatrixTransposeOfAnyShape) {
  struct Case {
    int rows, cols, lds, ldd;
  };
  const int n = g().nx, nb = g().nrows, strip = nb < 8 ? nb : 8;
  const Case cases[] = {{1, 1, 1, 1},       {7, 5, 5, 7},     {8, 8, 8, 8},
                        {16, 24, 24, 16},   {37, 53, 53, 37}, {2, 130, 130, 2},
                        {20, 9, 31, 27},    {n, strip, nb, n}, {n, nb, nb, n},
                        {n, 8, n / 2, n},   {n, n / 2, n / 2, n}};
  constexpr int guard = 67;
  bool ok = true;
  unsigned seed = 61;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", strides " << c.lds << ", "
                                    << c.ldd);
    const int src_size = (c.rows - 1) * c.lds + c.cols + guard;
    const int dst_size = (c.cols - 1) * c.ldd + c.rows + guard;
    std::vector<cplx> src(static_cast<std::size_t>(src_size));
    std::vector<cplx> dst(static_cast<std::size_t>(dst_size));
    fill_random_bits(src.data(), src_size, seed++);
    fill_random_bits(dst.data(), dst_size, seed++);
    const std::vector<cplx> src0 = src;
    std::vector<cplx> want = dst;
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.cols; ++k)
        want[std::size_t(k) * c.ldd + r] = src[std::size_t(r) * c.lds + k];
    fft::transpose(src.data(), c.lds, c.rows, c.cols, dst.data(), c.ldd);
    // Bit for bit, nothing outside the destination matrix written, the source kept.
    const bool same = std::memcmp(dst.data(), want.data(), sizeof(cplx) * dst.size()) == 0 &&
                      std::memcmp(src.data(), src0.data(), sizeof(cplx) * src.size()) == 0;
    EXPECT_TRUE(same);
    ok = ok && same;
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// ---- 2-D transforms --------------------------------------------------------

enum class Op { fft2, ifft2 };
const char* name(Op op) { return op == Op::fft2 ? "fft2" : "ifft2"; }
void apply(Op op, const Block& in, Block& out) {
  if (op == Op::fft2)
    tr().fft2(in, out);
  else
    tr().ifft2(in, out);
}

// Known transforms: input and expected output as functions of the global row
// R and the position C along it (0-based), and the largest error allowed.
TEST(Transform, KnownPairs) {
  const int n = g().nx;
  const def::real n2i = g().n2i;
  const def::real c = -2.75f;
  const double tw = 2.0 * 3.14159265358979323846 / n;
  struct Case {
    const char* name;
    Op op;
    std::function<cplx(int, int)> in, want;
    def::real tol;
  };
  const Case cases[] = {
      {"impulse at (0,0) gives ones", Op::fft2,
       [](int R, int C) { return cplx(R == 0 && C == 0 ? 1.0f : 0.0f, 0.0f); },
       [](int, int) { return cplx(1.0f, 0.0f); }, tol::fft_exact},
      {"ones give the impulse n2i·n²", Op::ifft2, [](int, int) { return cplx(1.0f, 0.0f); },
       [](int R, int C) { return cplx(R == 0 && C == 0 ? 1.0f : 0.0f, 0.0f); }, tol::fft_exact},
      {"constant c gives c·n² at the zero mode", Op::fft2, [c](int, int) { return cplx(c, 0.0f); },
       [c, n](int R, int C) {
         return cplx(R == 0 && C == 0 ? c * def::real(n) * def::real(n) : 0.0f, 0.0f);
       },
       tol::fft_exact},
      {"mode kx = 1 gives n2i·exp(2πi·a/n) along global row a", Op::ifft2,
       [](int R, int C) { return cplx(R == 0 && C == 1 ? 1.0f : 0.0f, 0.0f); },
       [tw, n2i](int R, int) {
         return cplx(def::real(n2i * std::cos(tw * R)), def::real(n2i * std::sin(tw * R)));
       },
       tol::fft_mode * n2i},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Block in = fields::block(), out = fields::block();
    fill(in, k.in);
    apply(k.op, in, out);
    double err = 0.0;
    for (int i = 0; i < g().nrows; ++i)
      for (int j = 0; j < n; ++j)
        err = worse(err, std::abs(out[i * n + j] - k.want(global_row(i), j)));
    EXPECT_LE(err, k.tol);
    EXPECT_TRUE(mpi_test::all_ranks(err <= k.tol));
  }
}

TEST(Transform, InPlaceEqualsOutOfPlaceAndInputIsKept) {
  for (Op op : {Op::fft2, Op::ifft2}) {
    SCOPED_TRACE(name(op));
    Block x = fields::block(), keep = fields::block(), y = fields::block(), a = fields::block();
    fill_random(x, 11);
    block::copy(x, keep);
    block::copy(x, a);
    apply(op, x, y);
    apply(op, a, a);
    EXPECT_TRUE(mpi_test::all_ranks(same_bits(x, keep))) << "input changed";
    EXPECT_TRUE(mpi_test::all_ranks(same_bits(a, y))) << "in place differs";
  }
}

TEST(Transform, BitEqualToThreeSeparatePasses) {
  // Random fields, and fields whose transforms hold many zeros of both signs
  // (where the normalisation's product with (n2i, 0) shows in the bits).
  struct Case {
    const char* name;
    std::function<void(Block&)> fill;
  };
  const Case cases[] = {
      {"random 1", [](Block& b) { fill_random(b, 21); }},
      {"random 2", [](Block& b) { fill_random(b, 22); }},
      {"ones", [](Block& b) { fill(b, [](int, int) { return cplx(1.0f, 0.0f); }); }},
      {"-ones", [](Block& b) { fill(b, [](int, int) { return cplx(-1.0f, -0.0f); }); }},
      {"zeros (0, -0)", [](Block& b) { fill(b, [](int, int) { return cplx(0.0f, -0.0f); }); }},
      {"zeros (-0, -0)", [](Block& b) { fill(b, [](int, int) { return cplx(-0.0f, -0.0f); }); }},
      {"mode kx = 1",
       [](Block& b) { fill(b, [](int R, int C) { return cplx(R == 0 && C == 1, 0.0f); }); }},
  };
  NaiveFft naive;
  for (const Case& c : cases) {
    for (Op op : {Op::fft2, Op::ifft2}) {
      SCOPED_TRACE(testing::Message() << name(op) << " of " << c.name);
      Block x = fields::block(), y = fields::block(), ref = fields::block();
      c.fill(x);
      apply(op, x, y);
      if (op == Op::fft2)
        naive.fft2(x, ref);
      else
        naive.ifft2(x, ref);
      EXPECT_TRUE(mpi_test::all_ranks(same_bits(y, ref)));
    }
  }
}

TEST(Transform, RoundTripReturnsTheField) {
  Block x = fields::block(), y = fields::block(), z = fields::block();
  fill_random(x, 31);
  tr().fft2(x, y);
  tr().ifft2(y, z);
  double err = 0.0;
  for (int i = 0; i < x.size(); ++i) err = worse(err, std::abs(z[i] - x[i]));
  EXPECT_LE(err, tol::fft_round_trip);
  EXPECT_TRUE(mpi_test::all_ranks(err <= tol::fft_round_trip));
}

// The distributed transform against FFTW's serial 2-D transform of the
// gathered field. Input rows run along x (transposed physical layout: global
// row a = x, position b = y), so the serial result S[kx][ky] is the transpose
// of the distributed spectral layout (global row ky, position kx); likewise
// for the inverse.
TEST(Transform, MatchesSerialTwoDimensionalFftw) {
  const int n = g().nx;
  for (Op op : {Op::fft2, Op::ifft2}) {
    SCOPED_TRACE(name(op));
    Block x = fields::block(), y = fields::block();
    fill_random(x, 41);
    apply(op, x, y);
    const std::vector<cplx> in = gather(x), out = gather(y);
    bool ok = true;
    if (g().rank == def::root) {
      std::vector<cplx> s(std::size_t(n) * n);
      std::vector<cplx> inc = in;
      fft::Plan p = VORTANE_FFTW(plan_dft_2d)(n, n, fc(inc.data()), fc(s.data()),
                                       op == Op::fft2 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
      VORTANE_FFTW(execute)(p);
      VORTANE_FFTW(destroy_plan)(p);
      const double scale = op == Op::fft2 ? 1.0 : double(g().n2i);
      double err = 0.0, big = 0.0;
      for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q) {
          const std::complex<double> want = std::complex<double>(s[std::size_t(q) * n + r]) * scale;
          err = worse(err, std::abs(std::complex<double>(out[std::size_t(r) * n + q]) - want));
          big = worse(big, std::abs(want));
        }
      EXPECT_LE(err / big, tol::fft_serial) << "max error " << err << " of max value " << big;
      ok = err / big <= tol::fft_serial;
    }
    EXPECT_TRUE(on_root_verdict(ok));
  }
}

// The same on grids of nx ≠ ny points (and a side other than 2π, which the
// transforms do not see), through the all-to-all and the shared slabs: the
// forward transform (rows along y in: global row x), the inverse (rows of
// kx in: global row ky) and to_spectral (rows along x in: global row y),
// each against FFTW's serial transform of the gathered field. The two ways
// of exchanging give the same bits.
TEST(Transform, NonSquareGridsMatchSerialTwoDimensionalFftw) {
  const int p = g().nproc;
  struct Case {
    int nx, ny;
    def::real lx;
  };
  const Case cases[] = {{16 * p, 8 * p, 4 * def::pi}, {8 * p, 32 * p, def::lx}, {24 * p, 16 * p, 3.0f}};
  enum class Way { forward, inverse, to_spectral };
  for (const Case& c : cases) {
    const grid::Grid gr = grid::make(c.nx, c.ny, c.lx, def::ly, p, g().rank);
    fft::Transforms sent(gr), shared(gr);
    sent.init_fftw_plans(fft::Exchange::alltoall);
    shared.init_fftw_plans(fft::Exchange::shared);
    for (Way way : {Way::forward, Way::inverse, Way::to_spectral}) {
      SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << ", way " << int(way));
      Block x(gr.nrows, gr.nx), y(gr.nrows, gr.nx), z(gr.nrows, gr.nx);
      fill_random(x, 43);
      block::copy(x, z);
      if (way == Way::forward) {
        sent.fft2(x, y);
        shared.fft2(x, z);
      } else if (way == Way::inverse) {
        sent.ifft2(x, y);
        shared.ifft2(x, z);
      } else {
        block::copy(x, y);
        sent.to_spectral(y);
        shared.to_spectral(z);
      }
      EXPECT_TRUE(mpi_test::all_ranks(same_bits(y, z))) << "the shared slabs differ";
      std::vector<cplx> in(gr.rank == def::root ? std::size_t(c.nx) * c.ny : 0), out(in.size());
      MPI_Gather(x.data(), x.size(), collective::type<def::cplx>(), in.data(), x.size(), collective::type<def::cplx>(), def::root,
                 MPI_COMM_WORLD);
      MPI_Gather(y.data(), y.size(), collective::type<def::cplx>(), out.data(), y.size(), collective::type<def::cplx>(), def::root,
                 MPI_COMM_WORLD);
      bool ok = true;
      if (gr.rank == def::root) {
        // The serial transform over the gathered rows: n0 rows of n1 values.
        const int n0 = way == Way::forward ? c.nx : c.ny, n1 = way == Way::forward ? c.ny : c.nx;
        std::vector<cplx> s(in.size());
        fft::Plan plan = VORTANE_FFTW(plan_dft_2d)(n0, n1, fc(in.data()), fc(s.data()),
                                            way == Way::inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                                            FFTW_ESTIMATE);
        VORTANE_FFTW(execute)(plan);
        VORTANE_FFTW(destroy_plan)(plan);
        const double scale = way == Way::inverse ? double(gr.n2i) : 1.0;
        double err = 0.0, big = 0.0;
        // out in rows of r (ky for forward and to_spectral, x for the inverse)
        // of q values (kx, or y).
        const int rows = way == Way::inverse ? c.nx : c.ny, len = way == Way::inverse ? c.ny : c.nx;
        for (int r = 0; r < rows; ++r)
          for (int q = 0; q < len; ++q) {
            // The serial result is the transpose of the distributed layout,
            // but for to_spectral, whose input rows are those of its output.
            const std::size_t at =
                way == Way::to_spectral ? std::size_t(r) * len + q : std::size_t(q) * rows + r;
            const std::complex<double> want = std::complex<double>(s[at]) * scale;
            err = worse(err, std::abs(std::complex<double>(out[std::size_t(r) * len + q]) - want));
            big = worse(big, std::abs(want));
          }
        EXPECT_LE(err / big, tol::fft_serial) << "max error " << err << " of max value " << big;
        ok = err / big <= tol::fft_serial;
      }
      EXPECT_TRUE(on_root_verdict(ok));
    }
    shared.dest_fftw_plans();
    sent.dest_fftw_plans();
  }
}

// The transforms of both ways of exchanging on the test grid, made and
// freed together (both collective).
struct BothWays {
  fft::Transforms sent{g()}, shared{g()};
  BothWays() {
    sent.init_fftw_plans(fft::Exchange::alltoall);
    shared.init_fftw_plans(fft::Exchange::shared);
  }
  ~BothWays() {
    shared.dest_fftw_plans();
    sent.dest_fftw_plans();
  }
};

// The tests run on one node, where transforms asked to share read the other
// processes' rows from shared memory: a window that fails to open would
// silently bring back the all-to-all. The automatic choice is the shared
// slabs, with any number of threads.
TEST(Transform, ExchangesThroughSharedSlabsOnOneNode) {
  {
    BothWays ways;
    EXPECT_TRUE(mpi_test::all_ranks(ways.shared.shared_exchange()));
    EXPECT_TRUE(mpi_test::all_ranks(!ways.sent.shared_exchange()));
  }
  EXPECT_TRUE(mpi_test::all_ranks(tr().shared_exchange()));
}

// The room for the window is asked of its directory before the window is
// made (the library would wait for ever on a file it cannot make or fill).
TEST(Transform, SharedSlabsAskForRoomFirst) {
  EXPECT_EQ(shared_slabs::no_room("/tmp", 1.0), "");
  EXPECT_EQ(shared_slabs::no_room("", 1e30), "");
  const std::string full = shared_slabs::no_room("/tmp", 1e30);
  EXPECT_EQ(full.rfind("no room for the shared slabs in /tmp (", 0), 0u) << full;
  EXPECT_NE(full.find(" MiB needed, "), std::string::npos) << full;
  const std::string missing = shared_slabs::no_room("/nonexistent/shm", 1.0);
  EXPECT_EQ(missing, "the shared-memory directory /nonexistent/shm cannot be used "
                     "(No such file or directory)");
  // A plain file where the directory should be has room by its file system
  // and takes no file: the file made and sized there tells.
  char plain[] = "/tmp/vortane-plain-XXXXXX";
  const int fd = ::mkstemp(plain);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(shared_slabs::no_room(plain, 1.0),
            fmt::format("the shared-memory directory {} cannot be used (Not a directory)", plain));
  ::unlink(plain);
}

// Each transform makes exactly one exchange on every process, whatever the
// process count: through shared slabs one barrier and no all-to-all, else
// one all-to-all; the transpose and the separate exchange phase are always
// one all-to-all.
TEST(Transform, OneExchangePerCall) {
  BothWays ways;
  fft::Transforms &sent = ways.sent, &shared = ways.shared;
  struct Case {
    const char* name;
    std::function<void(fft::Transforms&, Block&, Block&)> call;
    bool transform;
  };
  const Case cases[] = {
      {"fft2", [](fft::Transforms& t, Block& a, Block& b) { t.fft2(a, b); }, true},
      {"ifft2", [](fft::Transforms& t, Block& a, Block& b) { t.ifft2(a, b); }, true},
      {"fft2 in place", [](fft::Transforms& t, Block& a, Block&) { t.fft2(a, a); }, true},
      {"ifft2 in place", [](fft::Transforms& t, Block& a, Block&) { t.ifft2(a, a); }, true},
      {"mpitranspose", [](fft::Transforms& t, Block& a, Block&) { t.mpitranspose(a); }, false},
      {"exchange", [](fft::Transforms& t, Block&, Block&) { t.exchange(); }, false},
  };
  Block a = fields::block(), b = fields::block();
  fill_random(a, 51);
  for (fft::Transforms* t : {&shared, &sent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (t == &sent ? ", by all-to-all" : ", shared"));
      const bool shared = c.transform && t->shared_exchange();
      const int alltoalls = alltoall_calls, barriers = barrier_calls;
      c.call(*t, a, b);
      const bool ok = alltoall_calls - alltoalls == (shared ? 0 : 1) &&
                      barrier_calls - barriers == (shared ? 1 : 0);
      EXPECT_TRUE(mpi_test::all_ranks(ok)) << alltoall_calls - alltoalls << " all-to-alls, "
                                           << barrier_calls - barriers << " barriers";
    }
  }
}

// Both ways of exchanging move the same values: any bit patterns give the
// same bits out, in place or not, over a run of transforms long enough for
// the shared slabs to be reused (each parity several times).
TEST(Transform, SharedSlabsGiveTheBitsOfTheAllToAll) {
  BothWays ways;
  fft::Transforms &sent = ways.sent, &shared = ways.shared;
  Block a = fields::block(), b = fields::block(), x = fields::block(), y = fields::block();
  fill_random_bits(a.data(), a.size(), 61);
  block::copy(a, x);
  bool same = true;
  for (int k = 0; k < 7; ++k) {
    const bool inverse = k % 3 == 1, in_place = k % 2 == 0;
    Block& out_a = in_place ? a : b;
    Block& out_x = in_place ? x : y;
    if (inverse) {
      shared.ifft2(a, out_a);
      sent.ifft2(x, out_x);
    } else {
      shared.fft2(a, out_a);
      sent.fft2(x, out_x);
    }
    same = same && same_bits(out_a, out_x);
    if (!in_place) {
      // Fresh patterns for the next transform, the same in both.
      fill_random_bits(a.data(), a.size(), 70 + unsigned(k));
      block::copy(a, x);
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(same));
}

// The work given to a transform for its output rows sees each row once, in
// its final bits, before the call returns: on one thread and on three, both
// ways of exchanging, forward and inverse, in place.
TEST(Transform, RowsDoneSeesEveryRowOnceFinished) {
  BothWays ways;
  fft::Transforms &sent = ways.sent, &shared = ways.shared;
  const int n = g().nx, nb = g().nrows;
  Block x = fields::block(), want = fields::block(), out = fields::block();
  fill_random_bits(x.data(), x.size(), 81);
  bool ok = true;
  for (int nt : {1, 3}) {
    threads::set(nt);
    for (fft::Transforms* t : {&sent, &shared}) {
      for (bool inverse : {false, true}) {
        inverse ? t->ifft2(x, want) : t->fft2(x, want);
        block::copy(x, out);
        std::vector<int> seen(std::size_t(nb), 0), finished(std::size_t(nb), 0);
        auto done = [&](int r0, int r1) {
          for (int r = r0; r < r1; ++r) {
            ++seen[std::size_t(r)];
            finished[std::size_t(r)] =
                std::memcmp(out.row(r).data(), want.row(r).data(), sizeof(cplx) * n) == 0;
          }
        };
        inverse ? t->ifft2(out, out, done) : t->fft2(out, out, done);
        for (int r = 0; r < nb; ++r) ok = ok && seen[std::size_t(r)] == 1 && finished[std::size_t(r)];
        ok = ok && same_bits(out, want);
      }
    }
  }
  threads::set(1);
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

}  // namespace
