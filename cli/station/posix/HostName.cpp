// The machine's name on Linux: gethostname.
#include "cli/station/HostName.h"

#include <unistd.h>

#include <climits>

namespace cli::platform {

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace cli::platform
