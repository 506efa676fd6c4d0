// Making and removing the symlink to the simulated device. A link that another
// program has pointed elsewhere meanwhile is that program's, and is left alone.
#include "tools/bootsim/DeviceLink.h"

#include <unistd.h>

namespace bootsim {

namespace {

bool PointsTo(const std::string& path, const std::string& target)
{
    char now[256];
    const ssize_t size = ::readlink(path.c_str(), now, sizeof now - 1);
    return size >= 0 && std::string(now, static_cast<std::size_t>(size)) == target;
}

}  // namespace

bool DeviceLink::Make(const std::string& target)
{
    if (path_.empty()) {
        return false;
    }
    char existing[256];
    if (::readlink(path_.c_str(), existing, sizeof existing) >= 0) {
        ::unlink(path_.c_str());
    }
    made_ = ::symlink(target.c_str(), path_.c_str()) == 0;
    target_ = target;
    return made_;
}

void DeviceLink::Remove()
{
    if (made_ && PointsTo(path_, target_)) {
        ::unlink(path_.c_str());
    }
    made_ = false;
}

}  // namespace bootsim
