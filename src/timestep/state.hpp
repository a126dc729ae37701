// What a time step reads and writes: the prognostic fields by name, the
// history that the time scheme keeps, and the clock. Saving and restoring a
// run is saving and restoring this.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "core/grid.hpp"
#include "core/settings.hpp"
#include "timestep/clock.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace state {

using block::Block;

// A block of the state and its name. Names of history blocks are those of
// the checkpoint file; a prognostic field f is stored there as "fh".
struct Named {
  Named(std::string n, const grid::Grid& g) : name(std::move(n)), block(grid::make_block(g)) {}
  std::string name;
  Block block;
};

// All blocks spectral, zero when made. Blocks are made only before the time
// loop: the prognostic fields with the state, the history when the time
// scheme is made for it; a reference to one stays valid for the life of the
// state.
class State {
 public:
  explicit State(const grid::Grid& g)
      : g_(g), u(add(fields_, "u")), v(add(fields_, "v")) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The prognostic fields in their order: u, v, then the passive tracers.
  const std::deque<Named>& fields() const { return fields_; }
  std::deque<Named>& fields() { return fields_; }

  // Passive tracer j (0-based), fields()[2 + j], made (zero) by
  // add_tracer() before the time scheme is made; tracers() of them.
  Block& add_tracer(std::string_view name) { return add(fields_, name); }
  int tracers() const { return int(fields_.size()) - 2; }
  Block& tracer(int j) { return fields_[std::size_t(2 + j)].block; }
  const Block& tracer(int j) const { return fields_[std::size_t(2 + j)].block; }

  // The history blocks the time scheme declared, in the order it did.
  const std::deque<Named>& history() const { return history_; }
  // The history block called name, made (zero) on its first declaration.
  Block& history(std::string_view name) {
    for (Named& h : history_)
      if (h.name == name) return h.block;
    return add(history_, name);
  }

 private:
  Block& add(std::deque<Named>& list, std::string_view name) {
    return list.emplace_back(std::string(name), g_).block;
  }
  grid::Grid g_;
  std::deque<Named> fields_, history_;

 public:
  Block &u, &v;  // the spectral velocity, fields()[0] and [1]
  // The latest step taken (clock.tt, 0 before the first), the step size and
  // the model time.
  timeline::Clock clock;
  // The initial fields the flow grew from: a new run's, or those its
  // checkpoint recorded, so that every later checkpoint records them too.
  settings::Origin origin;
};

}  // namespace state

}  // namespace VORTANE_PRECISION
}  // namespace vortane
