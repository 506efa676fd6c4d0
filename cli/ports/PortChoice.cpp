// The command line's guess at the port, made only where it cannot go wrong: one USB
// adapter and nothing saved; and the kernel's console, known by its device number.
#include "cli/ports/PortChoice.h"

#include "cli/common/PrintableText.h"
#include "cli/ports/PortListing.h"

namespace cli {
namespace {

// "FTDI FT232R USB UART, serial A50285BI": the adapter's own strings, else its ids.
std::string AdapterAbout(const serial::UsbDetails& usb)
{
    std::string about;
    for (const std::string* part : {&usb.manufacturer, &usb.product})
        if (!part->empty())
            about += (about.empty() ? "" : " ") + *part;
    if (about.empty())
        about = "USB " + usb.vendorId + ":" + usb.productId;
    if (!usb.serial.empty())
        about += ", serial " + usb.serial;
    return about;
}

}  // namespace

PortChoice ChoosePort(const CommandLine& line, const LoaderSettings& settings,
                      const serial::PortDiscovery& discovery)
{
    PortChoice choice;
    if (!line.ports.empty()) {
        choice.port = line.ports.front();
        return choice;
    }
    if (settings.portSaved) {
        choice.port = settings.port;
        return choice;
    }
    const std::vector<serial::DiscoveredPort> present = discovery.List();
    const serial::DiscoveredPort* adapter = nullptr;
    std::size_t adapters = 0;
    for (const serial::DiscoveredPort& port : present)
        if (port.usb) {
            adapter = &port;
            ++adapters;
        }
    if (adapters == 1) {
        choice.port = adapter->device;
        choice.notice = PrintableLine("No port given: using " + adapter->device + " (" +
                                      AdapterAbout(*adapter->usb) + ")");
        return choice;
    }
    choice.refusal = std::string(NoPortChosenText) + "\n";
    for (const serial::DiscoveredPort& port : present)
        choice.refusal += PortListingLine(port) + "\n";
    choice.code = ExitUsage;
    return choice;
}

std::string ConsoleProblem(const std::string& name, bool named, const serial::PortMap& map,
                           const serial::PortDiscovery& discovery)
{
    const std::string device = map.DevicePath(name);
    if (device.empty() || (named && device == name))
        return {};
    if (!discovery.IsConsole(device))
        return {};
    const std::string what =
        device == name ? PrintableName(device) + " is the kernel's console"
                       : PrintableName(name) + " is " + PrintableName(device) + ", the kernel's console,";
    return what + " and is not opened unless -p names it: if the board is really on it, give -p " +
           PrintableName(device) + ".";
}

}  // namespace cli
