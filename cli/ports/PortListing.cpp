// Formatting discovered ports for people and scripts alike: the first field is always
// the path to give with -p, the rest can be picked out by their keys.
#include "cli/ports/PortListing.h"

#include "cli/common/ProgramName.h"

#include "cli/common/PrintableText.h"

#include <algorithm>

namespace cli {
namespace {

bool IsPlain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/+@-(),?").find(c) != std::string_view::npos;
}

// A value that a script can cut out at blanks: as it is when every character is plain.
std::string Quoted(const std::string& value)
{
    if (std::all_of(value.begin(), value.end(), IsPlain))
        return value;
    return QuotedText(value);  // UTF-8 from the adapter's descriptor passes as it is
}

void AddField(std::string& line, std::string_view key, const std::string& value)
{
    if (value.empty())
        return;
    line += ' ';
    line += key;
    line += '=';
    line += Quoted(value);
}

// "4242(minicom)" for each process once, lowest id first; "?" for a lock whose
// process the system does not name.
std::string HolderList(std::vector<serial::PortHolder> holders)
{
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::string list;
    long previous = 0;
    bool unnamed = false;
    for (const serial::PortHolder& holder : holders) {
        if (holder.pid <= 0) {
            unnamed = true;
            continue;
        }
        if (holder.pid == previous)
            continue;
        previous = holder.pid;
        if (!list.empty())
            list += ',';
        list += std::to_string(holder.pid);
        if (!holder.program.empty()) {
            list += '(';
            list += holder.program;
            list += ')';
        }
    }
    if (unnamed && list.empty())
        list.push_back('?');
    return list;
}

}  // namespace

std::string PortListingLine(const serial::DiscoveredPort& port)
{
    std::string line = Quoted(port.device);
    if (port.usb) {
        const serial::UsbDetails& usb = *port.usb;
        AddField(line, "usb", usb.vendorId + ":" + usb.productId);
        AddField(line, "manufacturer", usb.manufacturer);
        AddField(line, "product", usb.product);
        AddField(line, "serial", usb.serial);
    }
    AddField(line, "by-id", port.byId);
    if (!port.holders.empty())
        AddField(line, "held-by", HolderList(port.holders));
    return line;
}

int ListPorts(const serial::PortDiscovery& discovery, std::ostream& out, std::ostream& err)
{
    const std::vector<serial::DiscoveredPort> ports = discovery.List();
    for (const serial::DiscoveredPort& port : ports)
        out << PortListingLine(port) << '\n';
    out << std::flush;
    if (ports.empty())
        err << ProgramPrefix() << NoPortFoundText << '\n';
    return 0;
}

}  // namespace cli
