// File identity on Windows: the volume and file index, through std::filesystem.
#include "cli/trace/SameFile.h"

#include <filesystem>
#include <system_error>

namespace cli::platform {

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace cli::platform
