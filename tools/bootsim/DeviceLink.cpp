// Making and removing the symlink to the simulated device. The path is the user's:
// an entry already there is never replaced, and the link removed at the end is the
// one this program made, not one another program put in its place meanwhile.
#include "tools/bootsim/DeviceLink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace bootsim {

namespace {

// The path as a terminal may show it: control bytes and bytes above ASCII as \xNN.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

// What is at the path that the link would have taken.
std::string WhatIsThere(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "something is already there";
    }
    if (S_ISLNK(info.st_mode)) {
        return "a symbolic link is already there";
    }
    if (S_ISDIR(info.st_mode)) {
        return "a folder is already there";
    }
    if (S_ISREG(info.st_mode)) {
        return "a file is already there";
    }
    return "something is already there";
}

bool ReadsAs(const std::string& path, const std::string& target)
{
    // One byte more than the target: a longer link text is told apart.
    std::string now(target.size() + 1, '\0');
    const ssize_t size = ::readlink(path.c_str(), now.data(), now.size());
    return size >= 0 && static_cast<std::size_t>(size) == target.size() &&
           now.compare(0, target.size(), target) == 0;
}

}  // namespace

bool DeviceLink::Make(const std::string& target)
{
    if (path_.empty()) {
        return false;
    }
    Remove();
    problem_.clear();
    if (::symlink(target.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        problem_ = "cannot make the link " + Escaped(path_) + ": " +
                   (error == EEXIST ? WhatIsThere(path_) + " (left as it is)" : std::strerror(error));
        return false;
    }
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        // Gone or replaced at once: nothing of this program's is there to remove later.
        problem_ = "cannot make the link " + Escaped(path_) + ": it was replaced as it was made";
        return false;
    }
    made_ = true;
    target_ = target;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    madeAt_ = info.st_mtim;
    return true;
}

void DeviceLink::Remove()
{
    if (!made_) {
        return;
    }
    made_ = false;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_dev == device_ &&
        info.st_ino == inode_ && info.st_mtim.tv_sec == madeAt_.tv_sec &&
        info.st_mtim.tv_nsec == madeAt_.tv_nsec && ReadsAs(path_, target_)) {
        ::unlink(path_.c_str());
    }
}

}  // namespace bootsim
