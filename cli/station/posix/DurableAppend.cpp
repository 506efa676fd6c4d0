// The durable append on Linux: flock against the other stations of one log,
// ftruncate to cut a part line back, fsync before the line counts.
#include "cli/station/DurableAppend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli::platform {

std::string AppendDurably(const std::string& path, const std::string& text)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return std::strerror(errno);
    const auto fail = [fd](int error) {
        ::close(fd);  // also lets the lock go
        return std::string(std::strerror(error));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "is not a regular file";
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Other stations appending to the same log wait here, so that the length taken
    // below is where this line starts and a cut back removes nothing of theirs.
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return fail(errno);
    if (::fstat(fd, &info) != 0)
        return fail(errno);
    const off_t before = info.st_size;
    // A full disk that took part of the line: the part goes, so that the next line
    // does not start glued to it. Shortening a file needs no room.
    const auto cutBack = [fd, before](int error) {
        if (::ftruncate(fd, before) == 0)
            ::fsync(fd);
        return error;
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return fail(cutBack(count < 0 ? errno : EIO));
        done += static_cast<std::size_t>(count);
    }
    // A line the disk did not confirm is no line of the log either.
    if (::fsync(fd) != 0)
        return fail(cutBack(errno));
    if (::close(fd) != 0)
        return std::strerror(errno);
    return {};
}

}  // namespace cli::platform
