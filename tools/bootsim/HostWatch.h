// Whether the host holds the simulated device open, told by the system's notice
// of each open and close of the device, so the line need not drop to find out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bootsim {

// A host run lasts from the host's first open of the device to its last close.
struct HostRunChange {
    std::size_t run = 0;  // runs counted from 1, over every device watched
    bool ended = false;   // false: the run began
};

class HostWatch {
public:
    // Throws std::system_error when the system refuses the notices.
    HostWatch();
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    // Follows `device` from now on: opens made before (the simulator's own
    // descriptor) are not seen, and a device watched before is forgotten with
    // whatever opens of it were counted. Throws std::system_error.
    void Watch(const std::string& device);
    // Readable when notices wait.
    int Fd() const { return fd_; }
    // The runs that began or ended since the last call, in the order they did.
    std::vector<HostRunChange> Take();

private:
    int fd_ = -1;
    int watch_ = -1;
    std::size_t opens_ = 0;  // descriptions of the device the host holds open
    std::size_t runs_ = 0;
};

}  // namespace bootsim
