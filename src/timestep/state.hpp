// What a time step reads and writes: the prognostic fields by name, the
// history that the time scheme keeps, and the clock. Saving and restoring a
// run is saving and restoring this.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// loop: the prognostic fields with the state (those the equation names) and
// after it (the passive tracers), the history when the time scheme is made
// for it; a reference to one stays valid for the life of the state. What
// the fields mean (which form the advecting velocity, which are tracers) is
// the equation's to say: the state knows them by name and place.
class State {
 public:
  State(const grid::Grid& g, std::span<const std::string_view> names) : g_(g) {
    for (const std::string_view n : names) add_field(n);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The prognostic fields in their order: the equation's, then the passive
  // tracers.
  const std::deque<Named>& fields() const { return fields_; }
  std::deque<Named>& fields() { return fields_; }
  Block& field(int j) { return fields_[std::size_t(j)].block; }
  const Block& field(int j) const { return fields_[std::size_t(j)].block; }
  // The same as a list of blocks, for the equation's constraint and
  // velocity (std::span<Block* const>).
  std::span<Block* const> blocks() { return blocks_; }
  std::span<const Block* const> blocks() const { return {blocks_.data(), blocks_.size()}; }

  // One more prognostic field (zero), made before the time scheme is made.
  Block& add_field(std::string_view name) {
    Block& b = add(fields_, name);
    blocks_.push_back(&b);
    return b;
  }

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
  std::vector<Block*> blocks_;  // &fields_[j].block

 public:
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
