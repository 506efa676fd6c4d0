// The USART line's timing in instruction cycles: 19200 baud at the chip's 5 MHz
// instruction clock, with the fraction of a bit kept so long frames do not drift.
#pragma once

#include <cmath>
#include <cstdint>

namespace piclink {

inline constexpr double InstructionClock = 5e6;  // cycles a second at 20 MHz
inline constexpr double Baud = 19200;
inline constexpr int FrameBits = 10;  // start, 8 data, stop

// The cycle at which bit `bit` of a frame starting at `frameStart` begins.
inline std::uint64_t BitEdge(double frameStart, double bit, double cyclesPerBit)
{
    return static_cast<std::uint64_t>(std::llround(frameStart + bit * cyclesPerBit));
}

}  // namespace piclink
