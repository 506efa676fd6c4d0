// Reading and replacing a file whole on Linux. A read opens only a regular file, without
// blocking. A save holds an exclusive flock on the file from its reading to its
// replacement, so that saves take turns: a complete new file written beside the old one,
// synced and renamed over it with the old file's mode and owner, or, where the folder
// takes no new file, the old file rewritten in place after room for the new length is
// made.
#include "settings/WholeFile.h"

#include "settings/posix/OwnLinks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace settings {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A save waits this long for another process's save of the same file; a lock held
// longer (a stuck process, or another user who may read the file and holds it) makes
// the save fail rather than hang the window's close.
constexpr auto SaveLockWait = 5s;
// A read waits this long for a save in progress, then reads what is there.
constexpr auto ReadLockWait = 1s;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

enum class LockResult {
    Locked,
    Unsupported,
    TimedOut,
    Failed
};

// flock has no time limit of its own: it is tried without blocking until the deadline.
LockResult LockUntil(int fd, int operation, Clock::time_point deadline)
{
    auto pause = 1ms;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return LockResult::Locked;
        if (errno == EINTR)
            continue;
        // Some network and FUSE file systems have no locks: the save goes ahead as before.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS)
            return LockResult::Unsupported;
        if (errno != EWOULDBLOCK)
            return LockResult::Failed;
        if (Clock::now() >= deadline)
            return LockResult::TimedOut;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Reads the file from its start, at most limit + 1 bytes, so that a file that grew past
// the limit is told apart without reading it all. False on a read error.
bool ReadFrom(int fd, std::size_t sizeHint, std::size_t limit, std::string& bytes)
{
    bytes.assign(std::min(sizeHint, limit) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > limit)
                break;
            bytes.resize(std::min(bytes.size() * 2, limit + 1));
        }
        const ssize_t got = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return true;
}

bool IsSmallRegular(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_size >= 0 &&
           static_cast<unsigned long long>(info.st_size) <= MaxWholeFileSize;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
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

enum class ReplaceResult {
    Replaced,
    FolderRefused,
    Failed
};

// Writes a complete new file beside the old one and renames it over, so that a
// crash or a full disk leaves the old file whole.
ReplaceResult ReplaceByRename(const std::string& target, std::string_view contents, const struct stat* old)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return (errno == EACCES || errno == EPERM || errno == EROFS) ? ReplaceResult::FolderRefused
                                                                     : ReplaceResult::Failed;
    bool ok = WriteAllAt(fd, contents, 0);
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

// For a writable file in a folder that allows no new files. Room for the new length
// comes first, so that a full disk (or the process's file size limit) fails the save
// before a byte has changed; then the new contents go over the old ones, reach the
// disk, and only then is the file cut to their length.
bool RewriteInPlace(int fd, std::string_view contents, std::string_view old)
{
    const off_t oldSize = static_cast<off_t>(old.size());
    if (!contents.empty()) {
        const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(contents.size()));
        if (error != 0) {
            // A partial allocation may have lengthened the file with zeros: the old
            // length comes back, and with it the old file byte for byte.
            struct stat now {};
            if (::fstat(fd, &now) == 0 && now.st_size != oldSize)
                (void)!::ftruncate(fd, oldSize);
            return false;
        }
    }
    const bool ok = WriteAllAt(fd, contents, 0) && ::fsync(fd) == 0 &&
                    ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        // Where a write failed all the same, the old contents are put back as far as
        // the disk allows.
        if (WriteAllAt(fd, old, 0))
            (void)!::ftruncate(fd, oldSize);
        ::fsync(fd);
    }
    return ok;
}

// Whether the running user may change the file, which is open for writing. Root may
// write anything, so for root a file with no write bit at all counts as marked read-only.
bool MayChange(const struct stat& file)
{
    return ::geteuid() != 0 || (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

enum class SaveStep {
    Saved,
    Failed,
    StartOver
};

// One attempt at the save of an existing file: the file is opened, locked, checked to
// be still the one at the path, read, and replaced. StartOver when another save put a
// new file in its place meanwhile.
SaveStep SaveExisting(const posix::OwnPath& target,
                      const std::function<std::string(std::string_view)>& change, Clock::time_point deadline)
{
    if (!IsSmallRegular(target.info))
        return SaveStep::Failed;
    // Opened for writing at once: the user's permission to write it is the system's
    // to decide, and a rewrite in place needs this very descriptor. O_NONBLOCK and
    // O_NOFOLLOW: a FIFO or a link put in its place since it was looked at is no file
    // to save into.
    Descriptor file(::open(target.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0)
        return (errno == ENOENT || errno == ELOOP) ? SaveStep::StartOver : SaveStep::Failed;
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        return SaveStep::Failed;
    if (!SameFile(opened, target.info))
        return SaveStep::StartOver;
    if (!MayChange(opened))
        return SaveStep::Failed;

    const LockResult lock = LockUntil(file.Get(), LOCK_EX, deadline);
    if (lock == LockResult::TimedOut || lock == LockResult::Failed)
        return SaveStep::Failed;
    // A save by rename that held the lock first has put a new file at the path: the
    // contents to change are that file's.
    struct stat atPath {};
    if (::lstat(target.path.c_str(), &atPath) != 0 || !SameFile(atPath, opened))
        return SaveStep::StartOver;
    struct stat old {};
    if (::fstat(file.Get(), &old) != 0 || !IsSmallRegular(old))
        return SaveStep::Failed;

    std::string contents;
    if (!ReadFrom(file.Get(), static_cast<std::size_t>(old.st_size), MaxWholeFileSize, contents) ||
        contents.size() > MaxWholeFileSize)
        return SaveStep::Failed;
    const std::string updated = change(contents);

    // The lock is held until the new file is in place and the descriptor closes.
    switch (ReplaceByRename(target.path, updated, &old)) {
    case ReplaceResult::Replaced: return SaveStep::Saved;
    case ReplaceResult::FolderRefused:
        return RewriteInPlace(file.Get(), updated, contents) ? SaveStep::Saved : SaveStep::Failed;
    case ReplaceResult::Failed: return SaveStep::Failed;
    }
    return SaveStep::Failed;
}

}  // namespace

FileContents ReadFileContents(const std::string& path)
{
    // Looked at before it is opened, so that a device is never opened (opening a
    // serial port, say, moves its lines).
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {(errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unreadable, {}};
    if (!IsSmallRegular(info))
        return {FileState::NotSmallRegular, {}};
    // O_NONBLOCK: a FIFO put in its place since is opened without waiting for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0)
        return {errno == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
    if (::fstat(file.Get(), &info) != 0)
        return {FileState::Unreadable, {}};
    if (!IsSmallRegular(info))
        return {FileState::NotSmallRegular, {}};
    // A save in place holds the lock while the file is half old, half new.
    (void)LockUntil(file.Get(), LOCK_SH, Clock::now() + ReadLockWait);
    FileContents contents{FileState::Read, {}};
    if (!ReadFrom(file.Get(), static_cast<std::size_t>(info.st_size), MaxWholeFileSize, contents.bytes))
        return {FileState::Unreadable, {}};
    if (contents.bytes.size() > MaxWholeFileSize)
        return {FileState::NotSmallRegular, {}};
    return contents;
}

bool RewriteWholeFile(const std::string& path, const std::function<std::string(std::string_view)>& change)
{
    const Clock::time_point deadline = Clock::now() + SaveLockWait;
    do {
        const std::optional<posix::OwnPath> target = posix::FollowOwnLinks(path);
        if (!target)
            return false;
        if (!target->exists)
            return ReplaceByRename(target->path, change(""), nullptr) == ReplaceResult::Replaced;
        switch (SaveExisting(*target, change, deadline)) {
        case SaveStep::Saved: return true;
        case SaveStep::Failed: return false;
        case SaveStep::StartOver: break;
        }
    } while (Clock::now() < deadline);
    return false;
}

}  // namespace settings
