// Following the links of the settings path on Linux only where they are the running
// user's own: a link that another user made, or one that leads to another user's file
// or folder, could turn a save into a write of a file the user never named (a root
// window replacing a file in /etc, say).
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

namespace settings::posix {

struct OwnPath {
    std::string path;     // where the chain of links ends; path as given when that is missing
    bool exists = false;  // something is there; info tells what
    struct stat info {};
};

// Resolves the last part of path in its folder, which is taken as it stands (the
// program's own folder, or the user's folder that MakeSettingsFolder checked). A link
// that names the file itself must belong to the running user (root: to root), and so
// must whatever the links lead to; a link on the way to a folder inside a link's target
// may also be root's. Otherwise nothing. A chain that ends at a missing name gives path
// itself as missing, so that a dangling link of one's own is replaced; a missing folder
// gives nothing.
std::optional<OwnPath> FollowOwnLinks(const std::string& path);

}  // namespace settings::posix
