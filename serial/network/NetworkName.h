// Port names that reach a serial port over the network instead of a device:
// rfc2217://HOST:PORT (telnet with the COM port option) and socket://HOST:PORT (raw TCP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

enum class NetworkScheme {
    Rfc2217,  // the server sets its serial line as asked and moves DTR and RTS
    Socket,   // the bytes alone, as a pseudo-terminal has them
};

struct NetworkName {
    NetworkScheme scheme = NetworkScheme::Rfc2217;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;
};

// How the names of each scheme begin, in any case.
inline constexpr std::string_view Rfc2217Prefix = "rfc2217://";
inline constexpr std::string_view SocketPrefix = "socket://";

// The name begins with one of the two schemes, in any case: it is never a device.
bool IsNetworkPortName(std::string_view name);

// The parts of a network port name, or why it is none: "no port number", ...
struct NetworkNameParse {
    std::optional<NetworkName> name;
    std::string problem;
};
NetworkNameParse ParseNetworkPortName(std::string_view name);

// "127.0.0.1 port 4001", "[::1] port 4001": the address as the user reads it.
std::string AddressText(const NetworkName& name);

}  // namespace serial
