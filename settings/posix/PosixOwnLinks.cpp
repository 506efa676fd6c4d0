// The settings path's links, component by component with lstat, so that no link is
// followed before its owner is known.
#include "settings/posix/OwnLinks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace settings::posix {
namespace {

// As the kernel's limit on links in one lookup.
constexpr int MaxLinks = 40;

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ParentOf(const std::string& folder)
{
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Pushes the parts of a link's text so that the first one is taken next.
void PushParts(const std::string& text, std::vector<std::string>& pending)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t slash = std::min(text.find('/', begin), text.size());
        if (slash > begin)
            parts.push_back(text.substr(begin, slash - begin));
        begin = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::optional<std::string> LinkText(const std::string& link, const struct stat& info)
{
    std::vector<char> buffer(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::optional<OwnPath> FollowOwnLinks(const std::string& path)
{
    const uid_t user = ::geteuid();
    std::string given = path;
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    const std::size_t slash = given.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : given.substr(0, slash));
    const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string resolved = real;
    std::free(real);

    std::vector<std::string> pending;
    PushParts(name, pending);
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            resolved = ParentOf(resolved);
            continue;
        }
        const std::string next = Joined(resolved, part);
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return OwnPath{path, false, {}};
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            // The link that names the file must be the user's; one on the way to a
            // folder may be root's too, as /var/run and other system links are.
            const bool ownerTrusted = info.st_uid == user || (!pending.empty() && info.st_uid == 0);
            if (!ownerTrusted || ++links > MaxLinks)
                return std::nullopt;
            const std::optional<std::string> text = LinkText(next, info);
            if (!text || text->empty())
                return std::nullopt;
            if (text->front() == '/')
                resolved = std::string(1, '/');
            PushParts(*text, pending);
            continue;
        }
        if (pending.empty()) {
            // What the links lead to is the user's own.
            if (links > 0 && info.st_uid != user)
                return std::nullopt;
            return OwnPath{next, true, info};
        }
        if (!S_ISDIR(info.st_mode))
            return std::nullopt;
        resolved = next;
    }
    // The name ends in "." or "..": a folder, never a file to replace.
    return std::nullopt;
}

}  // namespace settings::posix
