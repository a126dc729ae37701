// Timings of the distributed transforms on the build's process count, as
// medians over many repetitions, and the same 2-D transform done by FFTW's
// own MPI library for comparison.
//
//   mpiexec -n 2 vortane_bench [--reps N]      (bench/run builds and runs it)
//
// A plain harness rather than Google Benchmark: that library picks each
// process's iteration count from its own clock, so the processes of one
// collective benchmark would make different numbers of all-to-all calls and
// hang, and its statistics are per process. Here every repetition starts
// after a barrier, its time is the slowest process's (MPI_Wtime, reduced with
// MPI_MAX outside the timed region), and the median of a fixed number of
// repetitions is printed by the root.
#include <fftw3-mpi.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "def.hpp"
#include "fft.hpp"

namespace {

using def::Block;
using def::bs;
using def::cplx;
using def::n;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Named medians in seconds, printed as they come and kept for the ratios.
class Report {
 public:
  void add(const std::string& name, double seconds, int reps) {
    medians_[name] = seconds;
    if (def::rank == def::root)
      std::printf("%-44s %9.4f ms   (median of %d)\n", name.c_str(), 1e3 * seconds, reps);
  }
  void ratio(const std::string& name, const std::string& num, const std::string& den) {
    if (def::rank != def::root || !medians_.count(num) || !medians_.count(den)) return;
    std::printf("%-44s %9.3f\n", name.c_str(), medians_[num] / medians_[den]);
  }
  static void heading(const char* text) {
    if (def::rank == def::root) std::printf("\n%s\n", text);
  }

 private:
  std::map<std::string, double> medians_;
};

// Times `phases` consecutive stages per repetition: step(p) runs stage p, and
// a barrier precedes every stage for which sync(p) holds (not timed), so a
// collective stage is not charged for the other process's lateness. Returns
// the median of each stage over reps repetitions, after a few untimed ones.
template <class Step, class Sync>
std::vector<double> time_stages(int reps, int phases, Step step, Sync sync) {
  std::vector<std::vector<double>> t(phases, std::vector<double>(reps));
  std::vector<double> local(phases), slowest(phases);
  const int warm = std::max(3, reps / 20);
  for (int r = -warm; r < reps; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    for (int p = 0; p < phases; ++p) {
      if (p > 0 && sync(p)) MPI_Barrier(MPI_COMM_WORLD);
      const double t0 = MPI_Wtime();
      step(p);
      local[p] = MPI_Wtime() - t0;
    }
    MPI_Allreduce(local.data(), slowest.data(), phases, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (r >= 0)
      for (int p = 0; p < phases; ++p) t[p][r] = slowest[p];
  }
  std::vector<double> med(phases);
  for (int p = 0; p < phases; ++p) med[p] = median(t[p]);
  return med;
}

template <class F>
double time_call(int reps, F f) {
  return time_stages(reps, 1, [&](int) { f(); }, [](int) { return false; })[0];
}

void fill_random(cplx* b, std::size_t count, unsigned seed) {
  std::mt19937 gen(seed + 7919u * unsigned(def::rank));
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t i = 0; i < count; ++i) b[i] = {u(gen), u(gen)};
}

// ---- our transforms --------------------------------------------------------

Block x, y;

void bench_transforms(Report& rep, int reps) {
  Report::heading("Distributed 2-D transform, 512 x 512 complex single precision");
  fill_random(x.data(), bs, 1);
  rep.add("fft2", time_call(reps, [] { fft::fft2(x, y); }), reps);
  rep.add("ifft2", time_call(reps, [] { fft::ifft2(x, y); }), reps);
  Block& temp = fft::detail::fft2_temp();
  // The same arithmetic as five separate passes over the blocks, without the
  // interleaving of the copies with the row passes that fft2 does.
  rep.add("fft2 as five separate passes", time_call(reps, [&] {
            fft::detail::forward_rows(x, temp);
            fft::detail::pack(temp);
            fft::detail::exchange();
            fft::detail::unpack(temp);
            fft::detail::forward_rows(temp, y);
          }), reps);

  // fft2 as its five phases, in its own order, each timed on its own.
  const char* names[] = {"  first row pass", "  pack", "  exchange (MPI_Alltoall)", "  unpack",
                         "  second row pass"};
  const auto med = time_stages(
      reps, 5,
      [&](int p) {
        switch (p) {
          case 0: fft::detail::forward_rows(x, temp); break;
          case 1: fft::detail::pack(temp); break;
          case 2: fft::detail::exchange(); break;
          case 3: fft::detail::unpack(temp); break;
          case 4: fft::detail::forward_rows(temp, y); break;
        }
      },
      [](int p) { return p == 2; });
  Report::heading("fft2 by phase");
  double sum = 0.0;
  for (int p = 0; p < 5; ++p) {
    rep.add(names[p], med[p], reps);
    sum += med[p];
  }
  rep.add("  sum of the phases", sum, reps);

  // The pack and unpack written as plain loops straight from their index
  // mappings, on blocks of their own: the yardstick for the copies above.
  static Block s1, s2;
  const int nb = n / def::nproc, nb2 = nb * nb, np = def::nproc;
  Report::heading("Plain loops of the same pack and unpack, for comparison");
  rep.add("  pack, element by element", time_call(reps, [&] {
            for (int i = 0; i < nb; ++i)
              for (int j = 0; j < np; ++j)
                for (int k = 0; k < nb; ++k) s1[j * nb2 + i * nb + k] = temp[i * np * nb + j * nb + k];
          }), reps);
  rep.add("  unpack, reading with stride nb", time_call(reps, [&] {
            for (int k = 0; k < nb; ++k)
              for (int j = 0; j < n; ++j) s2[k * n + j] = s1[j * nb + k];
          }), reps);
}

// ---- FFTW's distributed transform -----------------------------------------

// The same 512 × 512 forward transform by FFTW's MPI planner, measured plan,
// output left transposed (the layout fft2 gives, ky across processes).
void bench_fftw_mpi(Report& rep, int reps) {
  ptrdiff_t n0 = 0, s0 = 0, n1 = 0, s1 = 0;
  const ptrdiff_t alloc =
      fftwf_mpi_local_size_2d_transposed(n, n, MPI_COMM_WORLD, &n0, &s0, &n1, &s1);
  fftwf_complex* in = fftwf_alloc_complex(alloc);
  fftwf_complex* out = fftwf_alloc_complex(alloc);
  std::vector<cplx> keep(alloc);
  fill_random(keep.data(), keep.size(), 1);
  const fftwf_plan p = fftwf_mpi_plan_dft_2d(n, n, in, out, MPI_COMM_WORLD, FFTW_FORWARD,
                                             FFTW_MEASURE | FFTW_MPI_TRANSPOSED_OUT);
  std::memcpy(in, keep.data(), sizeof(cplx) * keep.size());
  Report::heading("FFTW's MPI 2-D transform, same data");
  rep.add("fftwf_mpi (FFTW_MEASURE, TRANSPOSED_OUT)", time_call(reps, [&] { fftwf_execute(p); }),
          reps);
  fftwf_destroy_plan(p);
  fftwf_free(in);
  fftwf_free(out);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &def::rank);
  MPI_Comm_size(MPI_COMM_WORLD, &def::nproc);
  int reps = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else {
      if (def::rank == def::root) std::fprintf(stderr, "usage: vortane_bench [--reps N]\n");
      MPI_Finalize();
      return 1;
    }
  }
  if (def::nproc * def::bs != n * n || reps < 1) {
    if (def::rank == def::root)
      std::fprintf(stderr, "vortane_bench: needs %d processes and --reps of 1 or more\n",
                   n * n / def::bs);
    MPI_Finalize();
    return 1;
  }
  fftwf_mpi_init();
  fft::init_fftw_plans();
  if (def::rank == def::root)
    std::printf("vortane_bench: n = %d, %d processes, medians of the slowest process\n", n,
                def::nproc);

  Report rep;
  bench_transforms(rep, reps);
  bench_fftw_mpi(rep, reps);
  Report::heading("Ratios");
  rep.ratio("fft2 / fftwf_mpi", "fft2", "fftwf_mpi (FFTW_MEASURE, TRANSPOSED_OUT)");

  fft::dest_fftw_plans();
  fftwf_mpi_cleanup();
  MPI_Finalize();
  return 0;
}
