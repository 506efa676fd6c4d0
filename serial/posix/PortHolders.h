// Who holds a serial device, read from the system's records without opening it:
// /proc/locks, UUCP lock files and the descriptors listed in /proc/<pid>/fd.
#pragma once

#include "serial/PortDiscovery.h"

#include <string>
#include <vector>

namespace serial::posix {

// The holders of each device path, in the order given; one scan of the roots for all.
std::vector<std::vector<PortHolder>> FindHolders(const SystemRoots& roots,
                                                 const std::vector<std::string>& devices);

}  // namespace serial::posix
