// The line settings of the link in termios terms: raw 19200 8N1, no flow control.
// Composed from what the device reported, and checked again after it was written.
#pragma once

#include <termios.h>

namespace serial {

// The device's settings changed to the link's: raw, 19200 baud, 8 data bits, no
// parity, one stop bit, receiver on, modem-status lines ignored, no flow control,
// no hangup on close, every byte value passed unchanged both ways.
termios LinkLineSettings(const termios& read);

// Whether settings read back from a device are the link's (speed and framing).
bool HoldsLinkLineSettings(const termios& settings);

// The settings with reads returning at once; the port's own poll() paces them.
termios WithImmediateReads(const termios& settings);

}  // namespace serial
