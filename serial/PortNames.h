// How a port name from the selector becomes a device path on Linux.
// COM1..COM6 map through the [Ports] section of Loader.INI, else to /dev/ttyS<n-1>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace serial {

class PortMap {
public:
    // Adds one [Ports] entry; the name is compared without regard to case.
    void Assign(std::string_view comName, std::string_view devicePath);
    // The device to open for a port name: a mapped COMn, the default for an
    // unmapped COM1..COM6, or any other text unchanged (an empty name stays empty).
    std::string DevicePath(std::string_view name) const;
    // An entry names this port.
    bool Maps(std::string_view name) const { return !name.empty() && Find(name) != nullptr; }

private:
    struct Entry {
        std::string name;  // as the file writes it
        std::string device;
    };
    const Entry* Find(std::string_view name) const;

    std::vector<Entry> entries_;  // a few COM names, each once
};

}  // namespace serial
