// Waiting, with a time limit, for a program that a test started as its own process.
// The exit code, or 128 + the signal that ended it, the way a shell reports it.
#pragma once

#include <chrono>
#include <optional>

namespace test_support {

// Reaps the child `pid` once it has ended within `limit`, and sets pid to -1 then;
// empty while it still runs (or when pid names no child).
std::optional<int> WaitForExit(int& pid, std::chrono::milliseconds limit);

}  // namespace test_support
