// The program's own paths on Windows: GetModuleFileNameA, the command-line text of
// GetCommandLineA split by the Windows rules, and GetFileAttributesA.
#include "settings/AppPaths.h"

#include "settings/WindowsRules.h"

#include <windows.h>

namespace settings {

std::string ExecutablePath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string FirstArgument(int, char**)
{
    // The C runtime's argv follows other quoting rules (backslash escapes) than the
    // ones this program's users rely on.
    const std::vector<std::string> arguments =
        SplitCommandLine(::GetCommandLineA(), [](unsigned char byte) { return ::IsDBCSLeadByte(byte) != 0; });
    return arguments.size() > 1 ? arguments[1] : std::string();
}

std::string ProgramFolder(std::string_view executablePath)
{
    return WindowsAppDir(executablePath);
}

std::string FileNamePart(std::string_view path)
{
    return WindowsFileNamePart(path);
}

bool IsExistingFile(const std::string& path)
{
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace settings
