// The memory a run can have, asked before its blocks are allocated, so that
// a grid that does not fit is refused with the figures instead of dying on
// an allocation.
#pragma once

#include <string>

namespace vortane {

namespace memory {

// Bytes this process may still allocate: the least of the node's available
// memory (MemAvailable of /proc/meminfo) shared among `on_node` processes,
// the address-space and data limits (RLIMIT_AS, RLIMIT_DATA) and the cgroup's
// memory.max less its current use; a figure that cannot be read is not a
// limit. Not collective.
double available(int on_node);

// Why `need` bytes per process, `on_node` processes on this node, do not fit
// ("the grid needs 24.0 GiB per process, 11.2 GiB is available to each of
// the 2 processes of this node"), or empty when they do. Not collective.
std::string shortfall(double need, int on_node);

}  // namespace memory

}  // namespace vortane
