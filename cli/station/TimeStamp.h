// The time of a board's line in the station's log: local time, with the zone's
// offset so that the line tells the moment wherever it is read.
#pragma once

#include <string>

namespace cli::platform {

// Now, as local time in ISO 8601 with the zone's offset: 2026-12-17T05:40:12+01:00.
std::string LocalTimeStamp();

}  // namespace cli::platform
