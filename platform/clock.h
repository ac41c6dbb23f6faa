// The clock a run is timed by: steady, never set back with the wall clock.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since some fixed moment; only differences mean anything.
std::uint64_t steadyMilliseconds();

}  // namespace platform
