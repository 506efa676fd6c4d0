// The kinds of port a port name reaches, a device or a network port (rfc2217://,
// socket://), and the one place that chooses among them and makes the port for a name.
#pragma once

#include "serial/Port.h"
#include "serial/PortNames.h"

#include <memory>
#include <string>
#include <string_view>

namespace serial {

// The operating system's serial calls as the platform declares them
// (serial/posix/SystemCalls.h, serial/win32/SystemCalls.h); tests substitute their own.
class SystemCalls;
// The calls of the running system; lives for the process.
SystemCalls& SystemSerialCalls();

enum class PortKind {
    Device,   // a serial device of this system: COMn, /dev/ttyUSB0
    Rfc2217,  // rfc2217://HOST:PORT, telnet with the COM port option
    Socket,   // socket://HOST:PORT, raw TCP
};

// The kind of port that serves a name: by how it begins, in any case, once the [Ports]
// entry that maps it (on either platform) has given its value.
PortKind PortKindOf(std::string_view name, const PortMap& map);

// A port for a name, not yet opened, and the name to open it by: the network port
// name a [Ports] entry maps it to, else the name as given (a device port applies the
// entries itself on Linux, where its messages name both).
struct ChosenPort {
    PortKind kind = PortKind::Device;
    std::unique_ptr<Port> port;
    std::string name;
};
ChosenPort PortFor(const std::string& name, const PortMap& map, SystemCalls& calls = SystemSerialCalls());

// The port over this system's serial devices (serial/posix/, serial/win32/), with the
// [Ports] entries it applies to a name; Windows opens the port names themselves.
std::unique_ptr<Port> MakeDevicePort(SystemCalls& calls, const PortMap& map);

}  // namespace serial
