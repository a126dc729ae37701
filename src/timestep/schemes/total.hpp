// What the unsplit schemes (cnab2's relatives rk3, etdrk4) share: the sum of
// every explicit term at one stage, N = Σ ±T_k(f), over the equation's flow
// fields, and the blocks of such a list. A stage's fields are constrained
// (projected) before its tendency is taken: the linear part is isotropic per
// mode, so this is the projection of the tendencies, and a stage never sees
// a compressive velocity.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace scheme {

// One block per flow field of the equation, zero when made: a stage's
// fields or tendencies. list() is them as the equation takes a list.
class Fields {
 public:
  explicit Fields(const state::State& st) {
    for (int j = 0; j < equation::Equation::flow; ++j) {
      blocks_.emplace_back(st.field(0).rows(), st.field(0).cols());
      list_.push_back(&blocks_.back());
    }
  }
  std::span<block::Block* const> list() { return list_; }
  std::span<const block::Block* const> list() const { return {list_.data(), list_.size()}; }
  block::Block& operator[](int j) { return *list_[std::size_t(j)]; }
  const block::Block& operator[](int j) const { return *list_[std::size_t(j)]; }
  int size() const { return int(list_.size()); }

 private:
  std::deque<block::Block> blocks_;
  std::vector<block::Block*> list_;
};

// The state's flow fields, the first of its fields.
inline std::span<block::Block* const> flow(state::State& st) {
  return st.blocks().first(equation::Equation::flow);
}

class Total {
 public:
  // Scratch for the terms after the first, made when there are any.
  Total(equation::Equation& eq, const state::State& st) : eq_(eq) {
    if (eq.terms().size() > 1) s_ = std::make_unique<Fields>(st);
  }

  // N(f) into n (distinct from f). Collective: the terms' transforms.
  void operator()(std::span<const block::Block* const> f, std::span<block::Block* const> n) {
    const std::vector<equation::Term>& terms = eq_.terms();
    eq_.tendency(0, f, n);
    if (!terms[0].adds)
      for (block::Block* x : n) negate(*x);
    for (std::size_t k = 1; k < terms.size(); ++k) {
      eq_.tendency(int(k), f, s_->list());
      const bool adds = terms[k].adds;
      for (std::size_t j = 0; j < n.size(); ++j) {
        block::Block& x = *n[j];
        const block::Block& y = *s_->list()[j];
        for (int i = 0; i < x.size(); ++i) x[i] = adds ? x[i] + y[i] : x[i] - y[i];
      }
    }
  }

 private:
  static void negate(block::Block& x) {
    for (int i = 0; i < x.size(); ++i) x[i] = -x[i];
  }
  equation::Equation& eq_;
  std::unique_ptr<Fields> s_;
};

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
