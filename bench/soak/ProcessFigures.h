// What a soak watches in its own process: open descriptors and resident memory, read
// from /proc, so that what many downloads leave behind shows as growth.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace soak {

struct Figures {
    int descriptors = 0;
    long residentKiB = 0;
};

inline Figures Measure()
{
    Figures figures;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
                ++figures.descriptors;
        ::closedir(folder);
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            figures.residentKiB = std::stol(line.substr(6));
    return figures;
}

}  // namespace soak
