// Between two boards of a station: the wait for the next board, which comes as a
// line on standard input (Enter, or a script's line) or as the port's device coming
// back after it went away (an adapter on the board's own cable).
#pragma once

#include "cli/ports/PortWait.h"
#include "cli/station/InputLines.h"
#include "serial/PortDiscovery.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace cli {

enum class NextBoard {
    Ready,        // the next board is there: its search may start
    InputEnded,   // end of standard input: the station ends
    Interrupted,  // SIGINT, SIGTERM or SIGHUP
    PortLost,     // the device went away and did not come back within --wait-port
};

struct NextBoardRequest {
    std::function<serial::PortPresence()> probe;
    std::function<platform::InputEvent(std::chrono::milliseconds)> input;
    std::function<bool()> interrupted;
    // How long a device that went away may stay away; 0 or none: until it comes back.
    std::optional<std::chrono::seconds> comeBackLimit;
    // Called once when the device is seen gone, and once when it is back.
    std::function<void(const std::string& device)> gone;
    std::function<void(const std::string& device)> back;
    PortWaitTiming timing{};
};

// A line counts only while the device is there; while it is gone only its return
// does, so that a key pressed before the new board's adapter is plugged in cannot
// start a search. Once back, a device the user may not open yet gets the udev grace
// of --wait-port, after which the run's own open tells what is wrong.
NextBoard WaitForNextBoard(const NextBoardRequest& request);

}  // namespace cli
