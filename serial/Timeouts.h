// The two read-timeout profiles of the link and the write limits that both keep.
// A read of N bytes ends after multiplier x N + constant, or interval after a byte.
#pragma once

#include <chrono>

namespace serial {

using std::chrono::milliseconds;

struct CommTimeouts {
    milliseconds ReadIntervalTimeout;          // gap allowed after a received byte; 0: not used
    milliseconds ReadTotalTimeoutMultiplier;   // per byte asked for
    milliseconds ReadTotalTimeoutConstant;     // added once per read
    milliseconds WriteTotalTimeoutMultiplier;  // per byte written
    milliseconds WriteTotalTimeoutConstant;    // added once per write
};

// In force for opening and for every command/reply exchange: a 1-byte read waits
// at most 1100 ms, a 2-byte read 1200 ms, and a reply gap of 50 ms ends a read.
inline constexpr CommTimeouts LinkTimeouts{milliseconds{50}, milliseconds{100}, milliseconds{1000},
                                           milliseconds{20}, milliseconds{1000}};

// In force while polling for the bootloader: a 1-byte read waits at most 101 ms.
// Only the three read fields are put in force; the write limits stay as they were.
inline constexpr CommTimeouts SearchTimeouts{milliseconds{0}, milliseconds{1}, milliseconds{100},
                                             milliseconds{20}, milliseconds{1000}};

}  // namespace serial
