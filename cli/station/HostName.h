// The name of the machine a station runs on, for the station field of each board's
// line in the log.
#pragma once

#include <string>

namespace cli::platform {

// This machine's name, as the system gives it; empty when it does not.
std::string HostName();

}  // namespace cli::platform
