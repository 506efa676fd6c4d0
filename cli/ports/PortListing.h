// The output of --list-ports: one line per serial device, the device path first and
// then what is known of it as key=value fields in a fixed order.
#pragma once

#include "serial/PortDiscovery.h"

#include <ostream>
#include <string>

namespace cli {

// After the program's name and ": ".
inline constexpr const char* NoPortFoundText = "no serial device found.";

// "/dev/ttyUSB0 usb=0403:6001 manufacturer=FTDI product=\"FT232R USB UART\" serial=A50285BI
//  by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 held-by=4242(minicom)"
// Fields that are unknown or empty are left out; a value with other characters than
// letters, digits and ._:/+@-(),? is double-quoted, with \" \\ and \xHH escapes.
std::string PortListingLine(const serial::DiscoveredPort& port);

// Writes one line per port of `discovery` to `out`; when there is none, NoPortFoundText
// to `err`. Returns the exit code, which is 0 either way.
int ListPorts(const serial::PortDiscovery& discovery, std::ostream& out, std::ostream& err);

}  // namespace cli
