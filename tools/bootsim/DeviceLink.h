// The symlink that names the simulated device for the host: made, pointed at
// another device, and removed only while it still points where it was made to.
#pragma once

#include <string>

namespace bootsim {

class DeviceLink {
public:
    // Makes nothing yet; an empty path is a link that is never made.
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}
    ~DeviceLink() { Remove(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Points the link at `target`, replacing a symlink already at the path but no
    // other kind of file. False when it cannot be made.
    bool Make(const std::string& target);
    // Removes the link unless something else has taken its place since.
    void Remove();
    bool Present() const { return made_; }

private:
    std::string path_;
    std::string target_;
    bool made_ = false;
};

}  // namespace bootsim
