// The table of port kinds: a name that begins with a network scheme is served by a
// network port, every other name by a device port.
#include "serial/PortKinds.h"

#include "serial/TextCase.h"
#include "serial/network/NetworkName.h"
#include "serial/network/NetworkPort.h"

#include <array>

namespace serial {
namespace {

struct PortInterface {
    PortKind kind;
    std::string_view scheme;  // how its names begin, in any case; empty: every other name
    std::unique_ptr<Port> (*make)(SystemCalls& calls, const PortMap& map);
};

std::unique_ptr<Port> MakeNetworkPort(SystemCalls&, const PortMap&)
{
    return std::make_unique<NetworkPort>();
}

// Walked in order; the last row takes every name.
constexpr std::array<PortInterface, 3> Interfaces{{
    {PortKind::Rfc2217, Rfc2217Prefix, MakeNetworkPort},
    {PortKind::Socket, SocketPrefix, MakeNetworkPort},
    {PortKind::Device, {}, MakeDevicePort},
}};

std::string MappedName(const std::string& name, const PortMap& map)
{
    return map.Maps(name) ? map.DevicePath(name) : name;
}

const PortInterface& InterfaceFor(std::string_view name)
{
    for (const PortInterface& row : Interfaces)
        if (name.size() >= row.scheme.size() &&
            SameTextIgnoringCase(name.substr(0, row.scheme.size()), row.scheme))
            return row;
    return Interfaces.back();
}

}  // namespace

PortKind PortKindOf(std::string_view name, const PortMap& map)
{
    return InterfaceFor(MappedName(std::string(name), map)).kind;
}

ChosenPort PortFor(const std::string& name, const PortMap& map, SystemCalls& calls)
{
    const std::string mapped = MappedName(name, map);
    const PortInterface& row = InterfaceFor(mapped);
    return ChosenPort{row.kind, row.make(calls, map), row.scheme.empty() ? name : mapped};
}

}  // namespace serial
