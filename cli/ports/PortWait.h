// --wait-port: waiting for a port that is not there yet (a board being plugged in),
// by looking for its device at short intervals without opening it.
#pragma once

#include "serial/PortDiscovery.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace cli {

enum class PortWaitEnd {
    Ready,        // the device is there and may be opened
    Refused,      // the device is there, but this user may not open it
    TimedOut,     // the device did not appear within the limit
    Interrupted,  // SIGINT, SIGTERM or SIGHUP came first
};

struct PortWaitTiming {
    std::chrono::milliseconds poll{100};  // between two looks for the device
    // After the device appears, udev needs a moment to give the node its group and
    // mode; a refusal is looked at again for this long (within the limit).
    std::chrono::milliseconds grace{5000};
};

struct PortWaitRequest {
    std::function<serial::PortPresence()> probe;
    std::chrono::milliseconds limit{0};  // 0: until the device comes or an interrupt
    std::function<bool()> interrupted;
    // Called once, when the device is not there at the first look.
    std::function<void(const std::string& device)> waiting;
    PortWaitTiming timing{};
};

// Returns at once when the device is there at the first look, refused or not.
PortWaitEnd WaitForPort(const PortWaitRequest& request);

struct PortWaitResult {
    PortWaitEnd end = PortWaitEnd::Ready;
    std::string device;  // the device looked for
};

// The wait of --wait-port before a run on `portName`, mapped as the run maps it;
// "Waiting for DEVICE ..." on `status` when it is not there, unless `quiet`.
PortWaitResult WaitForPortOfRun(const std::string& portName, const serial::PortMap& map,
                                std::chrono::seconds limit, bool quiet,
                                const std::function<bool()>& interrupted, std::ostream& status);

}  // namespace cli
