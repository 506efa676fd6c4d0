// The symlink that names the simulated device for the host: made only where nothing
// is, pointed at another device, and removed only while it is still the one made.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

namespace bootsim {

class DeviceLink {
public:
    // Makes nothing yet; an empty path is a link that is never made.
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}
    ~DeviceLink() { Remove(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Points the link at `target`: the link made before is removed first (when it is
    // still this one's), and anything else at the path, a symlink included, is left
    // as it is and refused. False when it cannot be made; Problem() says why.
    bool Make(const std::string& target);
    // Removes the link when the entry at the path is still the very symlink Make()
    // made, leading to its target: one another program put there since is its own.
    void Remove();
    bool Present() const { return made_; }
    // "cannot make the link PATH: a folder is already there", the path escaped: what
    // the last Make() that failed met.
    const std::string& Problem() const { return problem_; }

private:
    std::string path_;
    std::string target_;
    bool made_ = false;
    // The link made, told from a new one of the same name and target: a file
    // system may give a new link the number the removed one had, not its time.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec madeAt_{};
    std::string problem_;
};

}  // namespace bootsim
