// The link's line settings and timeout profiles in the records Windows takes:
// the device control block (DCB) and COMMTIMEOUTS.
#pragma once

#include "serial/Timeouts.h"
#include "serial/win32/SystemCalls.h"

#include <cstdint>

namespace serial {

// The flags word of the link: fBinary on, every other flag off (no parity test, no
// flow control, DTR and RTS moved by the port's line operations alone, NUL kept).
inline constexpr std::uint32_t LinkFlagsWord = 1;

// The block as read from the device, with 19200 baud, 8 data bits, no parity, one
// stop bit and the link's flags word; every other field stays as read.
DCB LinkCommState(const DCB& read);

// The 32-bit word that holds the block's flag bits, as the driver sees it.
std::uint32_t FlagsWord(const DCB& settings);

// All five limits of a profile, in milliseconds.
COMMTIMEOUTS ToCommTimeouts(const CommTimeouts& profile);

// The record with its three read fields replaced by the profile's; the write fields stay.
COMMTIMEOUTS WithReadLimits(COMMTIMEOUTS inForce, const CommTimeouts& profile);

}  // namespace serial
