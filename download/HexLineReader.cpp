// The HEX file's line reader over POSIX file calls, and the texts of its errors.
// A directory given as the file reads as access denied, as it does on Windows.
#include "download/HexLineReader.h"

#include "download/RunError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace download {
namespace {

constexpr char EndOfFileMark = 0x1A;

bool FolderExists(const std::string& path)
{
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

HexLineReader::HexLineReader(std::string path) : path_(std::move(path)) {}

HexLineReader::~HexLineReader()
{
    Close();
}

void HexLineReader::Open()
{
    Close();
    int fd;
    do {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw RunError(FileErrorText(errno, path_));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw RunError(FileErrorText(EISDIR, path_));
    }
    fd_ = fd;
    position_ = filled_ = 0;
    ended_ = false;
}

void HexLineReader::Close() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    position_ = filled_ = 0;
    ended_ = false;
}

bool HexLineReader::Fill()
{
    if (fd_ < 0)
        return false;
    ssize_t got;
    do {
        got = ::read(fd_, block_.data(), block_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        Close();
        throw RunError(FileErrorText(error, path_));
    }
    position_ = 0;
    filled_ = static_cast<std::size_t>(got);
    return got > 0;
}

bool HexLineReader::AtEnd()
{
    if (ended_)
        return true;
    if (position_ == filled_ && !Fill()) {
        ended_ = true;
        return true;
    }
    if (block_[position_] == EndOfFileMark)
        ended_ = true;
    return ended_;
}

void HexLineReader::ReadLine(std::string& line)
{
    line.clear();
    if (AtEnd())
        return;
    for (;;) {
        if (position_ == filled_ && !Fill()) {
            ended_ = true;
            return;
        }
        const char c = block_[position_++];
        if (c == '\n')
            return;
        if (c != '\r')
            line.push_back(c);
    }
}

}  // namespace download
