// Timings on the launched process count, as medians over many repetitions:
// the distributed transforms, phase by phase, the same 2-D transform done by
// FFTW's own MPI library for comparison, the time steps of a run against
// their transforms alone, and the stop check and the checkpoint.
//
//   mpiexec -n P vortane_bench [--reps N] [--n N] [--threads T] [--exchange auto|shared|alltoall]
//                  [--only transforms|fftw|steps|dns|checkpoint|series|memory]
//   (steps: also each time scheme's DNS step; dns: only the DNS step beside
//   its transforms; memory: the bandwidth one straight pass over this
//   process's blocks gets while every process makes it)
//   (bench/run builds it and runs it with the figures of a whole run)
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/checkpoint.hpp"
#include "physics/guard.hpp"
#include "physics/press.hpp"
#include "driver/run.hpp"
#include "io/series.hpp"
#include "core/stop.hpp"
#include "core/threads.hpp"

using namespace vortane;

namespace {

using block::Block;
using def::cplx;

int rank = 0;

// Seconds per repetition: the median, and the 10 % quantile, which shows how
// much of the median is the machine's other load.
struct Timing {
  double median = 0.0, fast = 0.0;
  int reps = 0;
};

Timing summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return {v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]), v[v.size() / 10], int(v.size())};
}

// Named medians in seconds, printed as they come and kept for the ratios.
class Report {
 public:
  void add(const std::string& name, Timing t) {
    medians_[name] = t.median;
    if (rank == def::root)
      std::printf("%-44s %9.4f ms   (median of %d; 10 %% below %.4f)\n", name.c_str(),
                  1e3 * t.median, t.reps, 1e3 * t.fast);
  }
  void ratio(const std::string& name, const std::string& num, const std::string& den) {
    if (rank != def::root || !medians_.count(num) || !medians_.count(den)) return;
    std::printf("%-44s %9.3f\n", name.c_str(), medians_[num] / medians_[den]);
  }
  static void heading(const char* text) {
    if (rank == def::root) std::printf("\n%s\n", text);
  }

 private:
  std::map<std::string, double> medians_;
};

// Times `phases` consecutive stages per repetition: step(p) runs stage p, and
// a barrier precedes every stage for which sync(p) holds (not timed), so a
// collective stage is not charged for the other process's lateness. Returns
// the median of each stage over reps repetitions, after a few untimed ones.
template <class Step, class Sync>
std::vector<Timing> time_stages(int reps, int phases, Step step, Sync sync) {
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
  std::vector<Timing> out(phases);
  for (int p = 0; p < phases; ++p) out[p] = summary(t[p]);
  return out;
}

template <class F>
Timing time_call(int reps, F f) {
  return time_stages(reps, 1, [&](int) { f(); }, [](int) { return false; })[0];
}

void fill_random(cplx* b, std::size_t count, unsigned seed) {
  std::mt19937 gen(seed + 7919u * unsigned(rank));
  std::uniform_real_distribution<def::real> u(-1.0f, 1.0f);
  for (std::size_t i = 0; i < count; ++i) b[i] = {u(gen), u(gen)};
}

// ---- our transforms --------------------------------------------------------

void bench_transforms(Report& rep, int reps, run::Run& r) {
  fft::Transforms& t = r.transforms;
  const int n = r.g.nx, bs = r.g.bs;
  Block x = grid::make_block(r.g), y = grid::make_block(r.g);
  char title[96];
  std::snprintf(title, sizeof title, "Distributed 2-D transform, %d x %d complex single precision",
                n, n);
  Report::heading(title);
  fill_random(x.data(), std::size_t(bs), 1);
  Block& temp = t.fft2_temp();
  // fft2 against the same arithmetic as five separate passes over the blocks
  // (without the interleaving of the copies with the row passes), timed in
  // alternation so that a change in the machine's load hits both alike.
  const auto pair = time_stages(
      reps, 2,
      [&](int p) {
        if (p == 0) {
          t.fft2(x, y);
        } else {
          t.forward_rows(x, temp);
          t.pack(temp);
          t.exchange();
          t.unpack(temp);
          t.forward_rows(temp, y);
        }
      },
      [](int) { return true; });
  rep.add("fft2", pair[0]);
  rep.add("fft2 as five separate passes", pair[1]);
  rep.add("ifft2", time_call(reps, [&] { t.ifft2(x, y); }));

  // The transform reading the other processes' rows from shared slabs
  // against the same transform exchanging through one all-to-all, in
  // alternation.
  fft::Transforms shared(r.g), sent(r.g);
  shared.init_fftw_plans(fft::Exchange::shared);
  sent.init_fftw_plans(fft::Exchange::alltoall);
  const auto ways = time_stages(
      reps, 2, [&](int p) { p == 0 ? shared.fft2(x, y) : sent.fft2(x, y); },
      [](int) { return true; });
  rep.add(shared.shared_exchange() ? "fft2, exchange through shared slabs"
                                   : "fft2, exchange by all-to-all (no shared slabs)",
          ways[0]);
  rep.add("fft2, exchange by all-to-all beside it", ways[1]);
  shared.dest_fftw_plans();
  sent.dest_fftw_plans();

  // fft2 as its five phases, in its own order, each timed on its own.
  const char* names[] = {"  first row pass", "  pack", "  exchange (MPI_Alltoall)", "  unpack",
                         "  second row pass"};
  const auto med = time_stages(
      reps, 5,
      [&](int p) {
        switch (p) {
          case 0: t.forward_rows(x, temp); break;
          case 1: t.pack(temp); break;
          case 2: t.exchange(); break;
          case 3: t.unpack(temp); break;
          case 4: t.forward_rows(temp, y); break;
        }
      },
      [](int p) { return p == 2; });
  Report::heading("fft2 by phase");
  Timing sum{0.0, 0.0, reps};
  for (int p = 0; p < 5; ++p) {
    rep.add(names[p], med[p]);
    sum.median += med[p].median;
    sum.fast += med[p].fast;
  }
  rep.add("  sum of the phases", sum);

  // The pack and unpack written as plain loops straight from their index
  // mappings, on blocks of their own: the yardstick for the copies above.
  Block s1 = grid::make_block(r.g), s2 = grid::make_block(r.g);
  const int nb = r.g.nrows, nb2 = nb * nb, np = r.g.nproc;
  Report::heading("Plain loops of the same pack and unpack, for comparison");
  rep.add("  pack, element by element", time_call(reps, [&] {
            for (int i = 0; i < nb; ++i)
              for (int j = 0; j < np; ++j)
                for (int k = 0; k < nb; ++k) s1[j * nb2 + i * nb + k] = temp[i * np * nb + j * nb + k];
          }));
  rep.add("  unpack, reading with stride nb", time_call(reps, [&] {
            for (int k = 0; k < nb; ++k)
              for (int j = 0; j < n; ++j) s2[k * n + j] = s1[j * nb + k];
          }));
}

// ---- FFTW's distributed transform -----------------------------------------

// The same n × n forward transform by FFTW's MPI planner, measured plan,
// output left transposed (the layout fft2 gives, ky across processes).
void bench_fftw_mpi(Report& rep, int reps, run::Run& r) {
  const int n = r.g.nx;
  Block x = grid::make_block(r.g), y = grid::make_block(r.g);
  ptrdiff_t n0 = 0, s0 = 0, n1 = 0, s1 = 0;
  const ptrdiff_t alloc =
      VORTANE_FFTW(mpi_local_size_2d_transposed)(n, n, MPI_COMM_WORLD, &n0, &s0, &n1, &s1);
  VORTANE_FFTW(complex)* in = VORTANE_FFTW(alloc_complex)(alloc);
  VORTANE_FFTW(complex)* out = VORTANE_FFTW(alloc_complex)(alloc);
  std::vector<cplx> keep(alloc);
  fill_random(keep.data(), keep.size(), 1);
  const VORTANE_FFTW(plan) p = VORTANE_FFTW(mpi_plan_dft_2d)(n, n, in, out, MPI_COMM_WORLD, FFTW_FORWARD,
                                             FFTW_MEASURE | FFTW_MPI_TRANSPOSED_OUT);
  std::memcpy(in, keep.data(), sizeof(cplx) * keep.size());
  VORTANE_FFTW(execute)(p);
  const int kept = std::memcmp(in, keep.data(), sizeof(cplx) * keep.size()) == 0;
  int kept_all = 0;
  MPI_Allreduce(&kept, &kept_all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  // Timed in alternation with fft2 on the same values, for a ratio that
  // holds while the machine's load changes.
  fill_random(x.data(), std::size_t(r.g.bs), 1);
  const auto t = time_stages(
      reps, 2,
      [&](int q) {
        if (q == 0)
          r.transforms.fft2(x, y);
        else
          VORTANE_FFTW(execute)(p);
      },
      [](int) { return true; });
  Report::heading("FFTW's MPI 2-D transform, same data, alternating with fft2");
  if (rank == def::root && !kept_all) std::printf("(FFTW's plan overwrites its input)\n");
  rep.add("FFTW MPI (FFTW_MEASURE, TRANSPOSED_OUT)", t[1]);
  rep.add("fft2 beside it", t[0]);
  VORTANE_FFTW(destroy_plan)(p);
  VORTANE_FFTW(free)(in);
  VORTANE_FFTW(free)(out);
}

// ---- memory bandwidth -------------------------------------------------------

// The floor under every element-wise pass and every transform pass that does
// not fit in the cache: c = a + b over three of this process's blocks, all
// processes at once, so that the figure is what each gets of the bandwidth
// they share. Its growth from one process count to another bounds the
// parallel efficiency of the passes that stream blocks through memory.
void bench_memory(Report& rep, int reps, run::Run& r, int nproc) {
  Block a = grid::make_block(r.g), b = grid::make_block(r.g), c = grid::make_block(r.g);
  const std::size_t count = std::size_t(r.g.bs);
  fill_random(a.data(), count, 41);
  fill_random(b.data(), count, 43);
  fill_random(c.data(), count, 47);
  Report::heading("Memory: c = a + b over three blocks on every process at once");
  const Timing t = time_call(reps, [&] {
    cplx* const cc = c.data();
    const cplx* const aa = a.data();
    const cplx* const bb = b.data();
    for (std::size_t i = 0; i < count; ++i) cc[i] = aa[i] + bb[i];
  });
  rep.add("one pass over three blocks", t);
  if (rank == def::root) {
    const double bytes = 3.0 * double(count) * sizeof(cplx);
    std::printf("%-44s %9.2f GB/s per process, %.2f GB/s together (block %.1f MiB)\n",
                "  bandwidth (median)", bytes / t.median * 1e-9, nproc * bytes / t.median * 1e-9,
                count * sizeof(cplx) / 1048576.0);
  }
}

// ---- time steps -----------------------------------------------------------

// The transforms of one step alone: two inverse and three forward for the
// advection, three more of each for the sub-grid stress, on blocks that hold
// the step's own kind of data (the velocity and fields made from it).
struct StepTransforms {
  explicit StepTransforms(run::Run& r)
      : r_(r),
        r1(grid::make_block(r.g)),
        r2(grid::make_block(r.g)),
        r3(grid::make_block(r.g)),
        h1(grid::make_block(r.g)),
        h2(grid::make_block(r.g)),
        h3(grid::make_block(r.g)) {}
  void operator()(bool les) {
    fft::Transforms& t = r_.transforms;
    t.ifft2(r_.velocity().u, r1);
    t.ifft2(r_.velocity().v, r2);
    t.fft2(r1, h1);
    t.fft2(r2, h2);
    t.fft2(r1, h3);
    if (les) {
      t.ifft2(r_.velocity().u, r1);
      t.ifft2(r_.velocity().v, r2);
      t.ifft2(r_.velocity().u, r3);
      t.fft2(r1, h1);
      t.fft2(r2, h2);
      t.fft2(r3, h3);
    }
  }
  run::Run& r_;
  Block r1, r2, r3, h1, h2, h3;
};

// A run's state from the start of its time loop: the initial field of a run.
void restart(run::Run& r) {
  r.initial_field();
  r.st.clock.tt = 0;
}

// One step of the time loop as a run makes it (the library's step function)
// with the closing barrier.
void step(run::Run& r) {
  r.step();
  MPI_Barrier(MPI_COMM_WORLD);
}

// The time schemes' steps of the default DNS run, in alternation, one run
// per scheme from the start of its time loop: the lines that bench/compare
// sets beside the one-process peer (bench/peer.py) of the same steps.
void bench_schemes(Report& rep, int reps, std::vector<std::unique_ptr<run::Run>>& runs,
                   const std::vector<std::string>& names) {
  Report::heading("Each time scheme's DNS step, in alternation");
  for (auto& r : runs) restart(*r);
  const int k = int(runs.size());
  const auto t = time_stages(reps, k, [&](int p) { step(*runs[std::size_t(p)]); },
                             [](int) { return true; });
  for (int p = 0; p < k; ++p) rep.add(names[std::size_t(p)] + " step", t[std::size_t(p)]);
}

// Each step is timed in alternation with its transforms alone, so that a
// change in the machine's load hits both alike and their ratio holds.
void bench_steps(Report& rep, int reps, run::Run& dns, run::Run& les, run::Run& forced,
                 bool dns_only) {
  const auto always = [](int) { return true; };
  Report::heading("Time steps from the start of a run, each alternating with its transforms");
  StepTransforms alone(dns);
  restart(dns);
  auto t = time_stages(reps, 2, [&](int p) { p == 0 ? step(dns) : alone(false); }, always);
  rep.add("DNS step", t[0]);
  rep.add("DNS step's 5 transforms alone", t[1]);
  if (dns_only) return;
  // The forced, dealiased, hyperviscous DNS step against the default one,
  // in alternation.
  restart(dns);
  restart(forced);
  t = time_stages(reps, 2, [&](int p) { p == 0 ? step(dns) : step(forced); }, always);
  rep.add("DNS step beside the forced one", t[0]);
  rep.add("forced, dealiased, hyperviscous DNS step", t[1]);
  restart(les);
  t = time_stages(reps, 2, [&](int p) { p == 0 ? step(les) : alone(true); }, always);
  rep.add("LES step", t[0]);
  rep.add("LES step's 11 transforms alone", t[1]);
  // The blow-up guard right after the step it checks, as the time loop
  // makes it on progress steps: u and v as the step left them in the cache.
  restart(dns);
  t = time_stages(
      reps, 2, [&](int p) { p == 0 ? step(dns) : (void)guard::check(dns.velocity().u, dns.velocity().v); },
      always);
  rep.add("DNS step beside the guard", t[0]);
  rep.add("blow-up guard (u, v and its reduction)", t[1]);

  // The operations of the steps one by one, in alternation, from the start:
  // the combined calls a step makes and the separate operations they combine.
  Report::heading("Operations of a step");
  run::Run& r = dns;
  restart(r);
  state::State& st = r.st;
  const coeffs::Coefficients& c = r.coef;
  const step::Forcing& f = r.force;
  advec::Advection& adv = r.ops.advection;
  sgs::Smagorinsky& smag = r.ops.smagorinsky;
  const update::Scheme sch = update::scheme(r.s.dt);
  Block& axp = st.history("axp");
  Block& ayp = st.history("ayp");
  Block bxp = grid::make_block(r.g), byp = grid::make_block(r.g);  // a DNS state keeps none
  const update::Closing project{nullptr, c.p1.data(), c.p2.data(), c.p3.data()};
  const update::Closing damp_project{c.d.data(), c.p1.data(), c.p2.data(), c.p3.data()};
  const char* names[] = {"  advection with d and projection", "  eddy_viscosity with projection",
                         "  advection",                       "  diffusion",
                         "  eddy_viscosity",                  "  pressure_proj",
                         "  MPI_Barrier"};
  constexpr int ops = 7;
  t = time_stages(
      reps, ops,
      [&](int p) {
        switch (p) {
          case 0:
            ++st.clock.tt;
            adv.advection(st.field(0), st.field(1), axp, ayp, f.fx, f.fy, c.ik, c.il,
                          st.clock.tt, sch, damp_project);
            break;
          case 1:
            smag.eddy_viscosity(st.field(0), st.field(1), bxp, byp, c.ik, c.il,
                                st.clock.tt, sch, project);
            break;
          case 2:
            adv.advection(st.field(0), st.field(1), axp, ayp, f.fx, f.fy, c.ik, c.il,
                          st.clock.tt, sch);
            break;
          case 3: sgs::diffusion(st.field(0), st.field(1), c.d); break;
          case 4:
            smag.eddy_viscosity(st.field(0), st.field(1), bxp, byp, c.ik, c.il,
                                st.clock.tt, sch);
            break;
          case 5: press::pressure_proj(st.field(0), st.field(1), c.p1, c.p2, c.p3); break;
          case 6: MPI_Barrier(MPI_COMM_WORLD); break;
        }
      },
      always);
  for (int p = 0; p < ops; ++p) rep.add(names[p], t[p]);
}

// The stop check of every step (one MPI_Allreduce of one int), timed in
// alternation with a DNS step, and one checkpoint written and read back (in
// the current directory, removed after), each after a few steps of a run.
void bench_checkpoint(Report& rep, int reps, run::Run& dns, run::Run& les) {
  const auto always = [](int) { return true; };
  Report::heading("The stop check and the checkpoint");
  restart(dns);
  auto t = time_stages(reps, 2, [&](int p) { p == 0 ? step(dns) : void(stop::agreed()); }, always);
  rep.add("DNS step", t[0]);
  rep.add("stop check (MPI_Allreduce of one int)", t[1]);
  const int writes = std::max(1, std::min(reps, 50));
  const std::string path = "vortane_bench_checkpoint.nc";
  for (run::Run* r : {&dns, &les}) {
    const std::string kind(settings::run_type_name(r->s.run_type));
    restart(*r);
    for (int i = 0; i < 3; ++i) step(*r);
    rep.add(kind + " checkpoint written (fsync, rename)",
            time_call(writes, [&] { checkpoint::write(path, r->s, settings::table(), r->g, r->st); }));
    rep.add(kind + " checkpoint read and verified", time_call(writes, [&] {
              if (checkpoint::read(path, r->s, settings::table(), r->g, r->st).fault != checkpoint::Fault::none)
                std::abort();
            }));
  }
  if (rank == def::root) std::remove(path.c_str());
}

// One frame of a series (--output) against one DNS step, in alternation, on
// a run of its own that writes bench-series.nc in the working directory
// (removed afterwards), plain and deflated. At most 60 frames each: a frame
// is 4·n² bytes.
void bench_series(Report& rep, int reps, int n, int nproc) {
  Report::heading("A frame of the series (--output), each alternating with a DNS step");
  const auto always = [](int) { return true; };
  for (bool compress : {false, true}) {
    settings::Settings s;
    s.n = n;
    s.output = "bench-series.nc";
    s.output_every = 1;
    s.output_compress = compress;
    run::Run r(s, grid::make(n, nproc, rank));
    r.transforms.init_fftw_plans();
    restart(r);
    bool ok = true;
    std::unique_ptr<series::Writer> w = series::start(r.view(), "vortane_bench", "", "", &ok);
    if (ok) {
      const auto t = time_stages(std::min(reps, 60), 2,
                                 [&](int p) { p == 0 ? step(r) : w->frame(r.view()); }, always);
      rep.add(compress ? "series frame, deflated" : "series frame", t[1]);
      rep.add(compress ? "DNS step beside the deflated frame" : "DNS step beside the frame", t[0]);
      w->close(r.view());
      w.reset();
      if (rank == def::root) std::remove(s.output.c_str());
    }
    r.transforms.dest_fftw_plans();
  }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int nproc = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  int reps = 2000, n = def::n, threads = 1;
  fft::Exchange exchange = fft::Exchange::automatic;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--n") == 0 && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--exchange") == 0 && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "auto") == 0 || std::strcmp(argv[i + 1], "shared") == 0 ||
                std::strcmp(argv[i + 1], "alltoall") == 0)) {
      const std::string way = argv[++i];
      exchange = way == "alltoall" ? fft::Exchange::alltoall
                 : way == "shared" ? fft::Exchange::shared
                                   : fft::Exchange::automatic;
    } else {
      if (rank == def::root)
        std::fprintf(stderr,
                     "usage: vortane_bench [--reps N] [--n N] [--threads T] [--exchange auto|shared|alltoall] "
                     "[--only transforms|fftw|steps|dns|checkpoint|series|memory]\n");
      MPI_Finalize();
      return 1;
    }
  }
  if (!grid::valid_size(n) || n % nproc != 0 || reps < 1 || threads < 1) {
    if (rank == def::root)
      std::fprintf(stderr,
                   "vortane_bench: needs --n a multiple of 8 that the process count divides, "
                   "and --reps and --threads of 1 or more\n");
    MPI_Finalize();
    return 1;
  }
  threads::set(threads);
  VORTANE_FFTW(mpi_init)();
  settings::Settings dns_settings, les_settings, forced_settings;
  dns_settings.n = les_settings.n = forced_settings.n = n;
  les_settings.run_type = settings::RunType::les;
  // The forced-turbulence settings of the README's example, on this grid.
  forced_settings.forcing = settings::ForcingType::ring;
  forced_settings.forcing_kf = def::real(std::min(32, coeffs::dealias_kmax(n) - 1));
  forced_settings.forcing_band = 2;
  forced_settings.forcing_eps = 0.01f;
  forced_settings.drag = 0.2f;
  forced_settings.hyper_nu = 8e-18f;
  forced_settings.hyper_order = 4;
  forced_settings.re = 1e5f;
  forced_settings.dealias = true;
  run::Run dns(dns_settings, grid::make(n, nproc, rank));
  // The LES and forced runs only where they are timed: at 4096² each run
  // holds gigabytes.
  const bool all_runs = only != "dns" && only != "transforms" && only != "fftw" && only != "series" &&
                        only != "memory";
  std::optional<run::Run> les_run, forced_run;
  if (all_runs) {
    les_run.emplace(les_settings, grid::make(n, nproc, rank));
    forced_run.emplace(forced_settings, grid::make(n, nproc, rank));
  }
  run::Run& les = all_runs ? *les_run : dns;
  run::Run& forced = all_runs ? *forced_run : dns;
  dns.transforms.init_fftw_plans(exchange);
  if (all_runs) {
    les.transforms.init_fftw_plans(exchange);
    forced.transforms.init_fftw_plans(exchange);
  }
  if (rank == def::root)
    std::printf("vortane_bench: n = %d, %d processes x %d threads, exchange %s, medians of the "
                "slowest process\n",
                n, nproc, threads, dns.transforms.shared_exchange() ? "through shared slabs" : "by all-to-all");

  Report rep;
  if (only.empty() || only == "transforms") bench_transforms(rep, reps, dns);
  if (only.empty() || only == "fftw") bench_fftw_mpi(rep, reps, dns);
  if (only.empty() || only == "steps" || only == "dns")
    bench_steps(rep, reps, dns, les, forced, only == "dns");
  if (all_runs && (only.empty() || only == "steps")) {
    const std::vector<std::string> names = {"ab2-split", "cnab2", "rk3", "etdrk4"};
    std::vector<std::unique_ptr<run::Run>> runs;
    for (const std::string& name : names) {
      settings::Settings s;
      s.n = n;
      s.scheme = name;
      runs.push_back(std::make_unique<run::Run>(s, grid::make(n, nproc, rank)));
      runs.back()->transforms.init_fftw_plans(exchange);
    }
    bench_schemes(rep, reps, runs, names);
    for (auto& r : runs) r->transforms.dest_fftw_plans();
  }
  if (only.empty() || only == "checkpoint") bench_checkpoint(rep, reps, dns, les);
  if (only.empty() || only == "series") bench_series(rep, reps, n, nproc);
  if (only.empty() || only == "memory") bench_memory(rep, reps, dns, nproc);
  Report::heading("Ratios");
  rep.ratio("DNS step / its transforms", "DNS step", "DNS step's 5 transforms alone");
  rep.ratio("LES step / its transforms", "LES step", "LES step's 11 transforms alone");
  rep.ratio("blow-up guard / DNS step", "blow-up guard (u, v and its reduction)",
            "DNS step beside the guard");
  rep.ratio("forced DNS step / DNS step", "forced, dealiased, hyperviscous DNS step",
            "DNS step beside the forced one");
  rep.ratio("series frame / DNS step", "series frame", "DNS step beside the frame");
  rep.ratio("deflated frame / DNS step", "series frame, deflated",
            "DNS step beside the deflated frame");
  rep.ratio("fft2 / FFTW MPI", "fft2 beside it", "FFTW MPI (FFTW_MEASURE, TRANSPOSED_OUT)");

  dns.transforms.dest_fftw_plans();
  if (all_runs) {
    les.transforms.dest_fftw_plans();
    forced.transforms.dest_fftw_plans();
  }
  VORTANE_FFTW(mpi_cleanup)();
  MPI_Finalize();
  return 0;
}
