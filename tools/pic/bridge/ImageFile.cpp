// The image file written in place after its checks, each system call's failure kept
// as the reason the launcher reports.
#include "tools/pic/bridge/ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace piclink {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

}  // namespace

std::string WriteImageFile(const std::string& path, const std::string& text)
{
    // Looked at first, so that a device is never opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        return S_ISDIR(before.st_mode) ? Reason(EISDIR) : "not a regular file";
    }
    // O_NONBLOCK: a FIFO at the path fails at once instead of holding the chip.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Reason(errno);
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = Reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        // Only root gets this far with such a file: its mark is the user's word.
        problem = Reason(EACCES);
    } else if (::ftruncate(fd, 0) != 0) {
        problem = Reason(errno);
    }
    for (std::size_t done = 0; problem.empty() && done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            problem = Reason(written < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && problem.empty()) {
        problem = Reason(errno);
    }
    return problem;
}

}  // namespace piclink
