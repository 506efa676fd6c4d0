// What a Linux user needs to know when the port would not open: the device, the
// operating system's reason and, for the common causes, what to do about it.
#pragma once

#include "serial/Port.h"

#include <string>

namespace serial {

// Where and why opening stopped, as recorded by the port.
struct OpenFailure {
    OpenResult result = OpenResult::Opened;
    std::string name;          // the port name as given
    std::string device;        // the path it was opened as
    int error = 0;             // errno of the failing call; 0 when no call failed
    bool settingsNotTaken = false;  // the device accepted settings but kept others
    bool ownTerminal = false;       // the device is this program's own terminal
};

// One line for standard error; empty for Opened.
std::string DescribeOpenFailure(const OpenFailure& failure);

}  // namespace serial
