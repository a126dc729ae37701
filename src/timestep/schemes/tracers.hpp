// The passive tracers' share of a time scheme. The tracers are advanced
// beside the velocity, stage by stage, with the scheme's own structure:
// each tendency is taken right after the flow's (tracer::Advection uses
// the physical velocity that the flow's advection has just formed), and
// the diffusion −κ|k|² is the tracers' linear part, whose per-mode factors
// are real. No projection acts on a tracer.
#pragma once

#include <complex>
#include <deque>
#include <memory>
#include <string>

#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {

// The tracers by Crank–Nicolson on the diffusion and Adams–Bashforth 2 on
// the advection, the standard CNAB2 step
//   θ⁺ = [(1 + ½Δt·λ)·θ + Δt·(w_l·n − w_s·n_prev)] / (1 − ½Δt·λ),
// Euler–Crank–Nicolson on the first step of a run (n alone in the
// bracket). Second order in dt. History: each tracer's previous tendency,
// theta<j>p. Made only for a run with tracers.
class TracerCnab2 {
 public:
  TracerCnab2(equation::Equation& eq, state::State& st)
      : eq_(eq),
        st_(st),
        a_(st.field(0).rows(), st.field(0).cols()),
        e_(st.field(0).rows(), st.field(0).cols()) {
    for (int j = 0; j < eq.tracers(); ++j)
      prev_.push_back(&st.history(
          st.fields()[std::size_t(equation::Equation::flow + j)].name + "p"));
    if (eq.tracer_source())
      v0_ = std::make_unique<block::Block>(st.field(0).rows(), st.field(0).cols());
  }

  // v̂ of the step's start, for a scheme whose fused pass overwrites the
  // velocity before the tracers' step: a copy when the tracers' source
  // reads it, else vh itself (not read).
  const block::Block& hold(const block::Block& vh) {
    if (!v0_) return vh;
    block::copy(vh, *v0_);
    return *v0_;
  }

  // The step above of every tracer, with the weights wl, ws at step dt
  // (first: Euler–CN), the flow's advection tendency just taken at the
  // velocity whose v̂ is vh: each tracer's update fused into the last pass
  // of its tendency, which becomes the history. Factors remade when dt
  // changes. Collective: three 2-D transforms per tracer.
  void step(const block::Block& vh, bool first, def::real wl, def::real ws, def::real dt);

 private:
  // a = 1 + ½Δt·λ, e = 1/(1 − ½Δt·λ), in double and rounded once.
  void factors(def::real dt) {
    const equation::Linear& l = eq_.tracer_linear();
    for (int i = 0; i < a_.size(); ++i) {
      const double h = 0.5 * double(dt) * l.rate(double((*l.k2)[i])).real();
      a_[i] = def::real(1.0 + h);
      e_[i] = def::real(1.0 / (1.0 - h));
    }
  }

  equation::Equation& eq_;
  state::State& st_;
  std::vector<block::Block*> prev_;  // the previous step's tendencies, in the state's history
  block::RealBlock a_, e_;
  std::unique_ptr<block::Block> v0_;  // v̂ of the step's start, with a source
  FactorStep dt_{0};  // the step a_ and e_ were made for; 0: none yet
};

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
