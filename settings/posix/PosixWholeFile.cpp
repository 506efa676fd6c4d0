// Replacing a file whole on Linux: a complete new file written beside the old one,
// synced and renamed over it, with the old file's mode and owner.
#include "settings/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum class ReplaceResult { Replaced, FolderRefused, Failed };

// Writes a complete new file beside the old one and renames it over, so that a
// crash or a full disk leaves the old file whole.
ReplaceResult ReplaceByRename(const std::string& target, std::string_view contents, const struct stat* old)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return (errno == EACCES || errno == EPERM || errno == EROFS) ? ReplaceResult::FolderRefused
                                                                     : ReplaceResult::Failed;
    bool ok = WriteAll(fd, contents);
    if (ok && old) {
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
            (void)!::fchown(fd, old->st_uid, old->st_gid);  // only root can; others keep their own
    } else if (ok) {
        ok = ::fchmod(fd, NewFileMode()) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return ReplaceResult::Failed;
    }
    const int folder = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return ReplaceResult::Replaced;
}

// For a writable file in a folder that allows no new files: the new contents go
// over the old ones, and only then is the file cut to their length.
bool RewriteInPlace(const std::string& target, std::string_view contents)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, contents) && ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Whether the running user may change the file. A rename could replace a file that
// the user may not write (one of root's in the user's own folder): the file's own
// permissions decide, not the folder's. Root may write anything, so for root a file
// with no write bit at all counts as marked read-only.
bool MayChange(const std::string& target, const struct stat& file)
{
    if (::geteuid() == 0)
        return (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool RewriteWholeFile(const std::string& path, const std::function<std::string(std::string_view)>& change)
{
    // A link to the file is kept: the file it points to is the one replaced.
    std::string target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(old.st_mode) || !MayChange(target, old)))
        return false;

    std::string contents;
    if (exists) {
        auto read = ReadWholeFile(target);
        if (!read)
            return false;
        contents = std::move(*read);
    }
    const std::string updated = change(contents);

    switch (ReplaceByRename(target, updated, exists ? &old : nullptr)) {
    case ReplaceResult::Replaced:
        return true;
    case ReplaceResult::FolderRefused:
        return exists && RewriteInPlace(target, updated);
    case ReplaceResult::Failed:
        return false;
    }
    return false;
}

}  // namespace settings
