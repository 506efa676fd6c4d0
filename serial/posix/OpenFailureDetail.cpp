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

std::string OpenHint(const OpenFailure& failure)
{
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

std::string DescribeOpenFailure(const OpenFailure& failure)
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
               OpenHint(failure);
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
