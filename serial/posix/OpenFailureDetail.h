// What a Linux user needs to know when the port would not open: the device, the
// operating system's reason and, for the common causes, what to do about it.
#pragma once

#include "serial/Port.h"
#include "serial/PortDiscovery.h"

#include <string>
#include <vector>

namespace serial {

// Where and why opening stopped, as recorded by the port.
struct OpenFailure {
    OpenResult result = OpenResult::Opened;
    std::string name;               // the port name as given
    std::string device;             // the path it was opened as
    int error = 0;                  // errno of the failing call; 0 when no call failed
    bool settingsNotTaken = false;  // the device accepted settings but kept others
    bool ownTerminal = false;       // the device is this program's own terminal
    bool mapped = false;            // a [Ports] entry named the port
};

// One line for standard error; empty for Opened. present: the serial devices with
// hardware behind them (PortDiscovery::List), for a hint that names the USB adapters
// when an unmapped COMn's built-in port has none or a device path leads nowhere.
// holders: who holds the device (PortDiscovery::Holders), named when it is in use.
std::string DescribeOpenFailure(const OpenFailure& failure, const std::vector<DiscoveredPort>& present = {},
                                const std::vector<PortHolder>& holders = {});

// That hint alone: empty unless the port is an unmapped COM1 to COM6 whose device is
// not among the present ones, and USB serial adapters are; at most five are named.
std::string AdapterHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present);

// The hint for a device path with nothing at it (a mapped COMn's included): that it
// is so, and the USB serial adapters present, at most five, or that there is none.
std::string MissingDeviceHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present);

// The hint for a port in use: the processes holding it ("It is held by PID 1234
// (minicom)."), only those with a lock on it when there are any, since a lock is what
// refuses the open, and never this process for a descriptor of its own; empty when
// none is known.
std::string HolderHint(const std::vector<PortHolder>& holders);

}  // namespace serial
