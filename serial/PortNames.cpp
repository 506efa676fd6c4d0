// COMn names to Linux device paths, through the [Ports] entries or the ttyS default.
#include "serial/PortNames.h"

#include <cctype>

namespace serial {
namespace {

std::string UpperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// 1..6 for the selector's "COM1".."COM6", in any case as Windows takes them, else 0.
int SelectorPortNumber(std::string_view name)
{
    if (name.size() == 4 && UpperCase(name.substr(0, 3)) == "COM" && name[3] >= '1' && name[3] <= '6')
        return name[3] - '0';
    return 0;
}

}  // namespace

void PortMap::Assign(std::string_view comName, std::string_view devicePath)
{
    entries_[UpperCase(comName)] = std::string(devicePath);
}

std::string PortMap::DevicePath(std::string_view name) const
{
    if (auto found = entries_.find(UpperCase(name)); found != entries_.end() && !name.empty())
        return found->second;
    if (int number = SelectorPortNumber(name))
        return "/dev/ttyS" + std::to_string(number - 1);
    return std::string(name);
}

}  // namespace serial
