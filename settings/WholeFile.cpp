// Reading a file whole: the platform's reader without its state, the same on every platform.
#include "settings/WholeFile.h"

namespace settings {

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    FileContents contents = ReadFileContents(path);
    if (contents.state != FileState::Read)
        return std::nullopt;
    return std::move(contents.bytes);
}

}  // namespace settings
