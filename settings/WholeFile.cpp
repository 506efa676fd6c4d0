// Reading a file whole, with the standard library: the same on every platform.
#include "settings/WholeFile.h"

#include <fstream>
#include <sstream>

namespace settings {

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
}

}  // namespace settings
