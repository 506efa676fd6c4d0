// The serial number's file on Linux: lstat and O_NOFOLLOW | O_NONBLOCK opens, an
// open-file-description lock (fcntl F_OFD_SETLK, else F_SETLK) of the lock file and a
// flock of the number's file, each checked against its path by device and inode, fsync,
// rename and renameat2 RENAME_NOREPLACE (else link), and fsync of the folder.
#include "cli/numbering/SerialFileCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli::platform {
namespace {

std::string SystemText(int error)
{
    return std::strerror(error);
}

PathKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return PathKind::Regular;
    if (S_ISDIR(mode))
        return PathKind::Folder;
    if (S_ISLNK(mode))
        return PathKind::SymbolicLink;
    return PathKind::Other;
}

int CloseKeepingError(int fd, int error)
{
    ::close(fd);
    return error;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `path` names the file open at `fd`, seen without following a link.
AtPath SameFile(int fd, const std::string& path, std::string& problem)
{
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
        problem = SystemText(errno);
        return AtPath::Failed;
    }
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0) {
        if (errno == ENOENT)
            return AtPath::Other;
        problem = SystemText(errno);
        return AtPath::Failed;
    }
    return held.st_dev == there.st_dev && held.st_ino == there.st_ino ? AtPath::Same : AtPath::Other;
}

// The whole regular file open at `fd`, as ReadSmallFile gives it.
SmallFile ReadOpenFile(int fd, std::uintmax_t limit)
{
    SmallFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.problem = SystemText(errno);
        return file;
    }
    file.kind = KindOf(info.st_mode);
    file.names = static_cast<std::uint64_t>(info.st_nlink);
    file.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    if (file.kind != PathKind::Regular)
        return file;
    char buffer[512];
    off_t offset = 0;
    while (true) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            file.problem = SystemText(errno);
            return file;
        }
        if (count == 0)
            break;
        offset += count;
        file.bytes.append(buffer, static_cast<std::size_t>(count));
        if (file.bytes.size() > limit) {
            file.tooLarge = true;
            file.bytes.clear();
            break;
        }
    }
    return file;
}

// Opens the file at `path` for reading without following a link or waiting for a
// FIFO's writer; -1 with errno when it cannot.
int OpenForReading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

std::string OpenedName(const std::string& path)
{
    return path;
}

SmallFile ReadSmallFile(const std::string& path, std::uintmax_t limit)
{
    SmallFile file;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            file.problem = SystemText(errno);
        return file;
    }
    file.kind = KindOf(info.st_mode);
    if (file.kind != PathKind::Regular)
        return file;
    // What was checked above may have been swapped since: the open follows no link and
    // waits for no FIFO's writer, and the open file is checked again.
    const int fd = OpenForReading(path);
    if (fd < 0) {
        file.problem = SystemText(errno);
        return file;
    }
    file = ReadOpenFile(fd, limit);
    ::close(fd);
    return file;
}

ExclusiveLock::ExclusiveLock(const std::string& path) : path_(path)
{
    Open();
}

ExclusiveLock::~ExclusiveLock()
{
    Close();
}

void ExclusiveLock::Open()
{
    const int fd =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem_ = errno == ELOOP ? "its lock file is a symbolic link" : SystemText(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        problem_ = SystemText(CloseKeepingError(fd, errno));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        problem_ = "its lock file is not a regular file";
        return;
    }
    handle_ = fd;
}

void ExclusiveLock::Close()
{
    // Closing lets the lock go, of either kind.
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
    held_ = false;
}

void ExclusiveLock::Reopen()
{
    Close();
    problem_.clear();
    Open();
}

LockTry ExclusiveLock::TryLock()
{
    if (handle_ < 0)
        return LockTry::Failed;
    if (held_)
        return LockTry::Held;
    const int fd = static_cast<int>(handle_);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A lock of the open file, not of the process: another thread's open of the same
    // file is held off too, and closing some other descriptor of it lets nothing go.
    int result = ::fcntl(fd, F_OFD_SETLK, &whole);
    if (result != 0 && errno == EINVAL) {
        whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        result = ::fcntl(fd, F_SETLK, &whole);
    }
    if (result == 0) {
        held_ = true;
        return LockTry::Held;
    }
    if (errno == EAGAIN || errno == EACCES || errno == EINTR)
        return LockTry::Busy;
    problem_ = SystemText(errno);
    return LockTry::Failed;
}

AtPath ExclusiveLock::Check()
{
    if (handle_ < 0)
        return AtPath::Failed;
    return SameFile(static_cast<int>(handle_), path_, problem_);
}

HeldFile::HeldFile(const std::string& path) : path_(path)
{
    Open();
}

HeldFile::~HeldFile()
{
    Close();
}

void HeldFile::Open()
{
    // Opened for writing where it may be, though nothing is written through it: NFS
    // gives a flock's exclusive lock only to a file open for writing. Elsewhere a flock
    // holds however the file was opened, so a file this user may only read is held too.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = OpenForReading(path_);
    if (fd < 0) {
        problem_ = SystemText(errno);
        return;
    }
    handle_ = fd;
}

void HeldFile::Close()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
    held_ = false;
}

void HeldFile::Reopen()
{
    Close();
    problem_.clear();
    Open();
}

LockTry HeldFile::TryLock()
{
    if (handle_ < 0)
        return LockTry::Failed;
    if (held_)
        return LockTry::Held;
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return LockTry::Held;
    }
    if (errno == EWOULDBLOCK || errno == EINTR)
        return LockTry::Busy;
    problem_ = SystemText(errno);
    return LockTry::Failed;
}

AtPath HeldFile::Check()
{
    if (handle_ < 0)
        return AtPath::Failed;
    return SameFile(static_cast<int>(handle_), path_, problem_);
}

SmallFile HeldFile::Read(std::uintmax_t limit)
{
    if (handle_ < 0) {
        SmallFile file;
        file.problem = problem_;
        return file;
    }
    return ReadOpenFile(static_cast<int>(handle_), limit);
}

std::string WriteNewFileDurably(const std::string& path, const std::string& text,
                                std::optional<std::uint32_t> mode)
{
    // Made anew rather than truncated: a link left at the name by anyone leads nowhere.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return SystemText(errno);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return SystemText(errno);
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        return SystemText(CloseKeepingError(fd, errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return SystemText(CloseKeepingError(fd, count < 0 ? errno : EIO));
        done += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0)
        return SystemText(CloseKeepingError(fd, errno));
    if (::close(fd) != 0)
        return SystemText(errno);
    return {};
}

Moved RenameFile(const std::string& from, const std::string& to, bool replace, std::string& problem)
{
    if (replace) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return Moved::Done;
        problem = SystemText(errno);
        return Moved::Failed;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Moved::Done;
    // A file system without renameat2's flags: a new name that refuses to replace, then
    // the old name goes.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return Moved::Done;
        }
    }
    if (errno == EEXIST)
        return Moved::Exists;
    problem = SystemText(errno);
    return Moved::Failed;
}

std::string SyncFolderOf(const std::string& path)
{
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SystemText(errno);
    if (::fsync(fd) != 0)
        return SystemText(CloseKeepingError(fd, errno));
    ::close(fd);
    return {};
}

void RemoveFileQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}

}  // namespace cli::platform
