// The local time stamp on Windows: localtime_s, and the zone's offset from
// _mkgmtime.
#include "cli/station/TimeStamp.h"

#include <cstdio>
#include <ctime>

namespace cli::platform {

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (::localtime_s(&local, &now) != 0 || ::gmtime_s(&utc, &now) != 0)
        return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    // The zone's offset: local time read back as if it were UTC, less now.
    const long long offset = static_cast<long long>(::_mkgmtime(&local) - now) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                  (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return std::string(text) + zone;
}

}  // namespace cli::platform
