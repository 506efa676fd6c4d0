// The machine's name on Windows: GetComputerNameA.
#include "cli/station/HostName.h"

#include <windows.h>

namespace cli::platform {

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size))
        return {};
    return std::string(name, size);
}

}  // namespace cli::platform
