// The one line a Linux user reads on standard error when the port would not open.
// Permission, busy and missing-device errors carry a hint: those are what users meet most.
#include "serial/posix/OpenFailureDetail.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace serial {
namespace {

std::string DeviceText(const OpenFailure& failure)
{
    if (failure.name == failure.device)
        return failure.device;
    return failure.device + " (" + failure.name + ")";
}

std::string Reason(int error)
{
    if (error == EWOULDBLOCK)  // from flock: the strerror text would mislead
        return "it is in use";
    return std::strerror(error);
}

bool IsSelectorName(const std::string& name)
{
    return name.size() == 4 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
           (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '6';
}

constexpr std::size_t MaxNamedAdapters = 5;

// "FTDI FT232R USB UART": what the adapter calls itself, else its USB ids.
std::string AdapterAbout(const DiscoveredPort& port)
{
    std::string about;
    for (const std::string* part : {&port.usb->manufacturer, &port.usb->product})
        if (!part->empty())
            about += (about.empty() ? "" : " ") + *part;
    if (about.empty())
        about = "USB " + port.usb->vendorId + ":" + port.usb->productId;
    return about;
}

// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (FTDI FT232R USB UART)".
std::string AdapterText(const DiscoveredPort& port)
{
    return (port.byId.empty() ? port.device : port.byId) + " (" + AdapterAbout(port) + ")";
}

std::vector<const DiscoveredPort*> Adapters(const std::vector<DiscoveredPort>& present)
{
    std::vector<const DiscoveredPort*> adapters;
    for (const DiscoveredPort& port : present)
        if (port.usb)
            adapters.push_back(&port);
    return adapters;
}

// "A; B; C; and 2 more": the first five of them, each by `text`.
template <typename Text>
std::string NamedAdapters(const std::vector<const DiscoveredPort*>& adapters, Text text)
{
    std::string named;
    for (std::size_t i = 0; i < adapters.size() && i < MaxNamedAdapters; ++i)
        named += (i == 0 ? "" : "; ") + text(*adapters[i]);
    if (adapters.size() > MaxNamedAdapters)
        named += "; and " + std::to_string(adapters.size() - MaxNamedAdapters) + " more";
    return named;
}

// "PID 1234 (minicom)", or the bare id when the process's name cannot be read.
std::string HolderText(const PortHolder& holder)
{
    std::string text = "PID " + std::to_string(holder.pid);
    if (!holder.program.empty())
        text += " (" + holder.program + ")";
    return text;
}

std::string OpenHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present,
                     const std::vector<PortHolder>& holders)
{
    if (const std::string adapters = AdapterHint(failure, present); !adapters.empty())
        return adapters;
    switch (failure.error) {
    case EACCES:
    case EPERM:
        return " Your user may not use serial devices: add it to their group (usually "
               "dialout: sudo usermod -aG dialout $USER), then log out and in again.";
    case EBUSY:
    case EWOULDBLOCK:
        if (const std::string named = HolderHint(holders); !named.empty())
            return named;
        return " Another program holds the port (ModemManager included); close it, or keep "
               "ModemManager away from the port with a udev rule.";
    case ENOENT:
        // An unmapped COMn's path was never the user's choice: mapping it is the way out.
        if (!IsSelectorName(failure.name) || failure.mapped)
            return MissingDeviceHint(failure, present);
        [[fallthrough]];
    case ENXIO:
    case ENODEV:
    case EIO:  // a built-in port with no UART behind it
        if (IsSelectorName(failure.name))
            return " Map " + failure.name +
                   " to the adapter's device in the [Ports] section of "
                   "Loader.INI, for example " +
                   failure.name + "=/dev/ttyUSB0.";
        return {};
    case ENOTTY: return " It is not a serial device.";
    default: return {};
    }
}

}  // namespace

std::string AdapterHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present)
{
    if (!IsSelectorName(failure.name) || failure.mapped)
        return {};
    for (const DiscoveredPort& port : present)
        if (port.device == failure.device)
            return {};  // the built-in port is there: the failure is its own
    const std::vector<const DiscoveredPort*> adapters = Adapters(present);
    if (adapters.empty())
        return {};
    const std::string intro =
        " " + failure.name + " is " + failure.device + ", which has no serial hardware behind it.";
    if (adapters.size() == 1) {
        const DiscoveredPort& adapter = *adapters.front();
        const std::string path = adapter.byId.empty() ? adapter.device : adapter.byId;
        return intro + " The USB serial adapter here is " + AdapterText(adapter) +
               ": pick it in the port selector, or map it in the [Ports] section of Loader.INI: " +
               failure.name + "=" + path + ".";
    }
    return intro + " The USB serial adapters here are " + NamedAdapters(adapters, AdapterText) +
           ". Pick one in the port selector, or map it in the [Ports] section of Loader.INI; " +
           ListingCommand() + " tells them apart.";
}

std::string MissingDeviceHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present)
{
    const std::string intro =
        failure.mapped
            ? " Nothing is at that path, to which the [Ports] section of Loader.INI maps " + failure.name
            : std::string(" Nothing is at that path");
    const std::vector<const DiscoveredPort*> adapters = Adapters(present);
    // The device path is what -p and [Ports] take; --list-ports tells the rest.
    const auto text = [](const DiscoveredPort& port) {
        return port.device + " (" + AdapterAbout(port) + ")";
    };
    if (adapters.empty())
        return intro + ", and no USB serial adapter is present: plug it in, or see " + ListingCommand() +
               " for the serial devices there are.";
    if (adapters.size() == 1)
        return intro + "; the USB serial adapter present is " + text(*adapters.front()) + ".";
    return intro + "; the USB serial adapters present are " + NamedAdapters(adapters, text) + ". " +
           ListingCommand() + " tells them apart.";
}

std::string HolderHint(const std::vector<PortHolder>& holders)
{
    const bool anyLock = std::any_of(holders.begin(), holders.end(), [](const PortHolder& h) {
        return h.evidence == PortHolder::Evidence::Lock;
    });
    std::vector<PortHolder> named;
    for (const PortHolder& holder : holders) {
        // This process's own descriptor of the device refuses no open of its own.
        const bool ownOpen = holder.evidence == PortHolder::Evidence::Open && holder.pid == ::getpid();
        if (holder.pid > 0 && !ownOpen && (!anyLock || holder.evidence == PortHolder::Evidence::Lock))
            named.push_back(holder);
    }
    // Lowest id first; of one process's records, one that names its program.
    std::sort(named.begin(), named.end(), [](const PortHolder& a, const PortHolder& b) {
        return a.pid != b.pid ? a.pid < b.pid : !a.program.empty() && b.program.empty();
    });
    named.erase(std::unique(named.begin(), named.end(),
                            [](const PortHolder& a, const PortHolder& b) { return a.pid == b.pid; }),
                named.end());
    if (named.empty())
        return {};
    std::string list;
    for (std::size_t i = 0; i < named.size(); ++i)
        list += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + HolderText(named[i]);
    std::string hint = " It is held by " + list + "." +
                       (named.size() == 1 ? " Close that program" : " Close those programs") +
                       ", then try again.";
    const auto modemManager = [](const PortHolder& h) { return h.program == "ModemManager"; };
    if (std::any_of(named.begin(), named.end(), modemManager))
        hint += " ModemManager lets go once it has probed a new adapter; a udev rule keeps it away for good.";
    return hint;
}

std::string DescribeOpenFailure(const OpenFailure& failure, const std::vector<DiscoveredPort>& present,
                                const std::vector<PortHolder>& holders)
{
    const std::string device = DeviceText(failure);
    switch (failure.result) {
    case OpenResult::Opened: return {};
    case OpenResult::OpenFailed:
        if (failure.device.empty())
            return "No serial port name given.";
        if (failure.ownTerminal)
            return "Serial port " + device +
                   " is this program's own terminal: it is not opened, so that "
                   "the terminal keeps its settings. Name the bootloader's port.";
        return "Cannot open serial port " + device + ": " + Reason(failure.error) + "." +
               OpenHint(failure, present, holders);
    case OpenResult::ReadParametersFailed:
        return "Cannot read the line settings of " + device + ": " + Reason(failure.error) + "." +
               (failure.error == ENOTTY ? " It is not a serial device." : "");
    case OpenResult::WriteParametersFailed:
        if (failure.settingsNotTaken)
            return "Serial port " + device + " did not take the line settings 19200 baud 8N1.";
        return "Serial port " + device +
               " refused the line settings 19200 baud 8N1: " + Reason(failure.error) + ".";
    case OpenResult::TimeoutsFailed:
        return "Serial port " + device + " refused the read timing settings: " + Reason(failure.error) + ".";
    case OpenResult::PurgeFailed:
        return "Cannot clear the buffers of serial port " + device + ": " + Reason(failure.error) + ".";
    }
    return {};
}

}  // namespace serial
