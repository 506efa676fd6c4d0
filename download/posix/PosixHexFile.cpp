// The HEX file over POSIX file calls, and errno's file-error texts.
#include "download/HexFile.h"

#include "download/RunError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {
namespace {

bool FolderExists(const std::string& path)
{
    // Only the part before the last slash is tested. A bare name lives in the current folder and
    // counts as existing, "/x" tests the root, and "/tmp/a/b.hex" tests "/tmp/a".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string FileErrorText(int error, const std::string& path)
{
    switch (error) {
    // A missing file in an existing folder is "File not found"; a missing folder makes the name
    // itself invalid.
    case ENOENT: return FolderExists(path) ? "File not found" : "Invalid filename";
    case ENOTDIR:
    case ENAMETOOLONG: return "Invalid filename";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EACCES:
    case EPERM:
    case EISDIR: return "File access denied";
    default: return "I/O error " + std::to_string(error);
    }
}

HexFile::~HexFile()
{
    Close();
}

void HexFile::Open(const std::string& path)
{
    // Closing first keeps a second Open, as the sending pass makes, from holding two descriptors.
    Close();
    // Without blocking: a FIFO would wait here for a writer. Anything but a regular
    // file is refused before a byte is read, since a device such as /dev/zero never ends.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        // A socket cannot be opened at all (ENXIO); it is refused for what it is.
        if (error == ENXIO && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            throw RunError(FileErrorText(EACCES, path), NotRegularFileReason);
        throw RunError(FileErrorText(error, path), std::strerror(error));
    }
    struct stat info {};
    // fstat tests what the descriptor opened, not what the path names now.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw RunError(FileErrorText(error, path), std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw RunError(FileErrorText(EACCES, path), NotRegularFileReason);
    }
    // Once the file is known to be regular, reads go back to blocking; the other flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        throw RunError(FileErrorText(error, path), std::strerror(error));
    }
    // These are set only after every check passes, so a throw leaves the object closed.
    handle_ = fd;
    path_ = path;
}

std::size_t HexFile::Read(char* buffer, std::size_t size)
{
    if (handle_ == NoHandle)
        return 0;
    ssize_t got;
    do {
        got = ::read(static_cast<int>(handle_), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        // After a failed read the file is closed, so a later Read returns 0 at once.
        Close();
        throw RunError(FileErrorText(error, path_), std::strerror(error));
    }
    return static_cast<std::size_t>(got);
}

FileState HexFile::State() const
{
    struct stat info {};
    if (handle_ == NoHandle || ::fstat(static_cast<int>(handle_), &info) != 0) {
        // A closed file reports EBADF's text.
        const int error = handle_ == NoHandle ? EBADF : errno;
        throw RunError(FileErrorText(error, path_), std::strerror(error));
    }
    const auto nanoseconds = [](const timespec& time) {
        // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileState{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim)};
}

void HexFile::Close() noexcept
{
    if (handle_ != NoHandle) {
        ::close(static_cast<int>(handle_));
        // Resetting the handle makes a second Close, or the destructor after one, do nothing.
        handle_ = NoHandle;
    }
}

}  // namespace download
