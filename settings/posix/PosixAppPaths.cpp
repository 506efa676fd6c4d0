// The program's own paths on Linux: /proc/self/exe, argv[1], "/" as the only
// separator, and stat for file existence.
#include "settings/AppPaths.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace settings {

std::string ExecutablePath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string FirstArgument(int argc, char** argv)
{
    // An empty argument does not count, as an empty quoted one does not in the
    // splitting of a Windows command line: `downloader "" a.hex` takes a.hex.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        if (argv[i][0] != '\0')
            return argv[i];
    return {};
}

std::string ProgramFolder(std::string_view executablePath)
{
    const std::size_t slash = executablePath.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(executablePath.substr(0, slash + 1));
}

std::string FileNamePart(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsExistingFile(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace settings
