// Port names as CreateFileA takes them: only COM10 and above get the \\.\ prefix,
// because the DOS device names COM1..COM9 are the only ones found without it.
#include "serial/win32/DeviceName.h"

#include <algorithm>
#include <cctype>

namespace serial {
namespace {

constexpr std::string_view DevicePrefix = "\\\\.\\";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool NeedsDevicePrefix(std::string_view name)
{
    if (name.size() < 5)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return false;
    const std::string_view number = name.substr(3);
    // COM01 is no name of its own; only a number of two or more digits from 10 up.
    return number.front() != '0' && std::all_of(number.begin(), number.end(), IsDigit);
}

}  // namespace

std::string CreateFileName(std::string_view portName)
{
    if (NeedsDevicePrefix(portName))
        return std::string(DevicePrefix) + std::string(portName);
    return std::string(portName);
}

}  // namespace serial
