// The reading of network port names.
#include "serial/network/NetworkName.h"

#include "serial/TextCase.h"

#include <algorithm>
#include <cctype>

namespace serial {
namespace {

// The size test comes first, so substr never reaches past the text, and a text shorter than the
// prefix never matches.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool HostNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool Ipv6Character(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

NetworkNameParse Problem(std::string text)
{
    return NetworkNameParse{std::nullopt, std::move(text)};
}

}  // namespace

bool IsNetworkPortName(std::string_view name)
{
    return StartsWithIgnoringCase(name, Rfc2217Prefix) || StartsWithIgnoringCase(name, SocketPrefix);
}

NetworkNameParse ParseNetworkPortName(std::string_view text)
{
    NetworkName name;
    if (StartsWithIgnoringCase(text, Rfc2217Prefix)) {
        text.remove_prefix(Rfc2217Prefix.size());
    } else if (StartsWithIgnoringCase(text, SocketPrefix)) {
        name.scheme = NetworkScheme::Socket;
        text.remove_prefix(SocketPrefix.size());
    } else {
        return Problem("it begins with neither rfc2217:// nor socket://");
    }
    if (text.ends_with('/'))
        text.remove_suffix(1);

    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return Problem("the IPv6 address has no closing ]");
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), Ipv6Character) ||
            host.find(':') == std::string_view::npos)
            return Problem("the text in brackets is no IPv6 address");
    } else {
        // The last colon parts host from port: "box:4001" gives host "box" and rest ":4001". With
        // no colon the rest stays empty and the port test below refuses it. A colon left in the
        // host means an unbracketed IPv6 address.
        const std::size_t colon = text.rfind(':');
        host = text.substr(0, colon == std::string_view::npos ? text.size() : colon);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
        if (host.find(':') != std::string_view::npos)
            return Problem("an IPv6 address must stand in brackets, as [::1]:4001");
        if (!std::all_of(host.begin(), host.end(), HostNameCharacter))
            return Problem("the host name holds a character that no host name has");
    }
    if (host.empty())
        return Problem("no host is given");
    if (!rest.starts_with(':') || rest.size() == 1)
        return Problem("no port number is given, as in HOST:4001");
    rest.remove_prefix(1);
    // At most five digits, and digits only, so stoul below cannot throw or overflow. "65536" still
    // passes here and is refused by the range test.
    if (rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Problem("the port number is not a number from 1 to 65535");
    // Zero and values above 65535 are refused; "00080" reads as port 80.
    const unsigned long port = std::stoul(std::string(rest));
    if (port == 0 || port > 65535)
        return Problem("the port number is not a number from 1 to 65535");
    name.host = std::string(host);
    name.port = static_cast<std::uint16_t>(port);
    return NetworkNameParse{std::move(name), {}};
}

std::string AddressText(const NetworkName& name)
{
    // Only a bracketed name leaves a colon in the host, so a colon marks an IPv6 address and the
    // brackets are put back: "[::1] port 4001".
    const bool ipv6 = name.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + name.host + "]" : name.host) + " port " + std::to_string(name.port);
}

}  // namespace serial
