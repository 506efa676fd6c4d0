// Serial devices on Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which
// every serial driver fills with its ports' COM names. Windows tells no USB details
// there and no holder without an open, so none are given.
#include "serial/PortDiscovery.h"
#include "serial/network/NetworkName.h"

#include <windows.h>

#include <algorithm>

namespace serial {
namespace {

constexpr const char* SerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr std::string_view DevicePrefix = "\\\\.\\";

// The longest value name and COM name the registry holds for a port, with room to spare.
constexpr DWORD ValueNameSize = 256;
constexpr DWORD ValueDataSize = 256;

}  // namespace

std::vector<DiscoveredPort> PortDiscovery::List() const
{
    std::vector<DiscoveredPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, SerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        char name[ValueNameSize];
        DWORD nameSize = ValueNameSize;
        BYTE data[ValueDataSize];
        DWORD dataSize = ValueDataSize - 1;  // room for a terminator the registry may omit
        DWORD type = 0;
        const LONG result = ::RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = 0;
        const std::string comName(reinterpret_cast<const char*>(data));
        if (!comName.empty())
            ports.push_back(DiscoveredPort{comName, {}, std::nullopt, {}});
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const DiscoveredPort& a, const DiscoveredPort& b) {
        return NaturalLess(a.device, b.device);
    });
    return ports;
}

std::vector<PortHolder> PortDiscovery::Holders(const std::string&) const
{
    return {};
}

// Windows opens port names as typed, so the [Ports] map plays no part; a name is
// there when the system knows it as a DOS device.
PortPresence PortDiscovery::Probe(const std::string& name, const PortMap& map) const
{
    // A port on another machine is no device here; its server tells at the opening.
    if (const std::string mapped = map.Maps(name) ? map.DevicePath(name) : name; IsNetworkPortName(mapped))
        return PortPresence{mapped, PortPresence::State::Ready};
    PortPresence presence{name, PortPresence::State::Absent};
    std::string dosName = name;
    if (dosName.rfind(DevicePrefix, 0) == 0)
        dosName.erase(0, DevicePrefix.size());
    if (dosName.empty())
        return presence;
    char target[MAX_PATH];
    if (::QueryDosDeviceA(dosName.c_str(), target, MAX_PATH) != 0 ||
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        presence.state = PortPresence::State::Ready;
    return presence;
}

// A Windows console is no serial port: no COM name is ever the kernel's console.
std::vector<std::string> PortDiscovery::ConsoleDevices() const
{
    return {};
}

bool PortDiscovery::IsConsole(const std::string&) const
{
    return false;
}

}  // namespace serial
