// The program's own paths on Linux: /proc/self/exe, argv[1], "/" as the only
// separator, and stat for file existence.
#include "app/AppPaths.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {

std::string ExecutablePath()
{
    // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
    // may be cut off, and the loop doubles the buffer and tries again: a 4096-byte result in a
    // 4096-byte buffer retries with 8192.
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // A failed readlink gives an empty path.
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string FirstArgument(int argc, char** argv)
{
    return argc > 1 && argv[1] != nullptr ? std::string(argv[1]) : std::string();
}

std::string ProgramFolder(std::string_view executablePath)
{
    const std::size_t slash = executablePath.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // The folder keeps its trailing slash: "/opt/dl/downloader" gives "/opt/dl/".
    return std::string(executablePath.substr(0, slash + 1));
}

std::string FileNamePart(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // "dir/a.hex" gives "a.hex"; with no slash the whole path is the name.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsExistingFile(const std::string& path)
{
    struct stat info {};
    // Only a regular file counts: a directory or device at the path gives false, as does an empty
    // path.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace app
