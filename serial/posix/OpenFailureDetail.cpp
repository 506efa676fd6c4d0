// The one line a Linux user reads on standard error when the port would not open.
// Permission and busy errors carry a hint, since those are what users meet most.
#include "serial/posix/OpenFailureDetail.h"

#include <cerrno>
#include <cstring>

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
    return name.size() == 4 && (name[0] == 'C' || name[0] == 'c') &&
           (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
           name[3] >= '1' && name[3] <= '6';
}

// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (FTDI FT232R USB UART)".
std::string AdapterText(const DiscoveredPort& port)
{
    std::string text = port.byId.empty() ? port.device : port.byId;
    std::string about;
    for (const std::string* part : {&port.usb->manufacturer, &port.usb->product})
        if (!part->empty())
            about += (about.empty() ? "" : " ") + *part;
    if (about.empty())
        about = "USB " + port.usb->vendorId + ":" + port.usb->productId;
    return text + " (" + about + ")";
}

std::string OpenHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present)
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
        return " Another program holds the port (ModemManager included); close it, or keep "
               "ModemManager away from the port with a udev rule.";
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:  // a built-in port with no UART behind it
        if (IsSelectorName(failure.name))
            return " Map " + failure.name + " to the adapter's device in the [Ports] section of "
                   "Loader.INI, for example " + failure.name + "=/dev/ttyUSB0.";
        return {};
    case ENOTTY:
        return " It is not a serial device.";
    default:
        return {};
    }
}

}  // namespace

std::string AdapterHint(const OpenFailure& failure, const std::vector<DiscoveredPort>& present)
{
    if (!IsSelectorName(failure.name) || failure.mapped)
        return {};
    std::vector<const DiscoveredPort*> adapters;
    for (const DiscoveredPort& port : present) {
        if (port.device == failure.device)
            return {};  // the built-in port is there: the failure is its own
        if (port.usb)
            adapters.push_back(&port);
    }
    if (adapters.empty())
        return {};
    const std::string intro = " " + failure.name + " is " + failure.device + ", which has no serial hardware behind it.";
    if (adapters.size() == 1) {
        const DiscoveredPort& adapter = *adapters.front();
        const std::string path = adapter.byId.empty() ? adapter.device : adapter.byId;
        return intro + " The USB serial adapter here is " + AdapterText(adapter) +
               ": pick it in the port selector, or map it in the [Ports] section of Loader.INI: " +
               failure.name + "=" + path + ".";
    }
    constexpr std::size_t MaxNamed = 5;
    std::string named;
    for (std::size_t i = 0; i < adapters.size() && i < MaxNamed; ++i)
        named += (i == 0 ? "" : "; ") + AdapterText(*adapters[i]);
    if (adapters.size() > MaxNamed)
        named += "; and " + std::to_string(adapters.size() - MaxNamed) + " more";
    return intro + " The USB serial adapters here are " + named +
           ". Pick one in the port selector, or map it in the [Ports] section of Loader.INI; "
           "downloader-cli --list-ports tells them apart.";
}

std::string DescribeOpenFailure(const OpenFailure& failure, const std::vector<DiscoveredPort>& present)
{
    const std::string device = DeviceText(failure);
    switch (failure.result) {
    case OpenResult::Opened:
        return {};
    case OpenResult::OpenFailed:
        if (failure.device.empty())
            return "No serial port name given.";
        if (failure.ownTerminal)
            return "Serial port " + device + " is this program's own terminal: it is not opened, so that "
                   "the terminal keeps its settings. Name the bootloader's port.";
        return "Cannot open serial port " + device + ": " + Reason(failure.error) + "." +
               OpenHint(failure, present);
    case OpenResult::ReadParametersFailed:
        return "Cannot read the line settings of " + device + ": " + Reason(failure.error) + "." +
               (failure.error == ENOTTY ? " It is not a serial device." : "");
    case OpenResult::WriteParametersFailed:
        if (failure.settingsNotTaken)
            return "Serial port " + device + " did not take the line settings 19200 baud 8N1.";
        return "Serial port " + device + " refused the line settings 19200 baud 8N1: " +
               Reason(failure.error) + ".";
    case OpenResult::TimeoutsFailed:
        return "Serial port " + device + " refused the read timing settings: " +
               Reason(failure.error) + ".";
    case OpenResult::PurgeFailed:
        return "Cannot clear the buffers of serial port " + device + ": " + Reason(failure.error) +
               ".";
    }
    return {};
}

}  // namespace serial
