// The local time stamp on Linux: localtime_r and the zone's offset it gives.
#include "cli/station/TimeStamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace cli::platform {

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    // Zones lie within a day of UTC; the bound also tells the compiler the text fits.
    const int minutes = static_cast<int>(std::labs(offset) % (24 * 60));
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

}  // namespace cli::platform
