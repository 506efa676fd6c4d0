// Which serial devices the system has, what each one is, and whether another program
// holds it, all found without opening a device (an open raises DTR and RTS).
#pragma once

#include "serial/PortNames.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serial {

// What a USB adapter says of itself; a field its descriptor lacks stays empty.
struct UsbDetails {
    std::string vendorId;   // four hex digits, as sysfs writes them: "0403"
    std::string productId;  // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// One process that holds a device open or locked.
struct PortHolder {
    enum class Evidence {
        Lock,      // a flock, fcntl or open-file-description lock on the device
        LockFile,  // a UUCP lock file LCK..<name> whose process is alive
        Open,      // one of the process's descriptors is the device
    };
    Evidence evidence = Evidence::Open;
    long pid = 0;         // 0 or less when the system does not say
    std::string program;  // the process's name; empty when it cannot be read
};

struct DiscoveredPort {
    std::string device;  // the path (or on Windows the name) to open: "/dev/ttyUSB0", "COM3"
    std::string byId;    // its link in /dev/serial/by-id, as a path; empty when it has none
    std::optional<UsbDetails> usb;
    std::vector<PortHolder> holders;  // empty: no program is known to hold it
};

// Where the system keeps the facts that discovery reads. Linux reads all of them;
// Windows asks its registry instead and uses none.
struct SystemRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::vector<std::string> lockFolders = {"/var/lock", "/run/lock"};  // UUCP lock files
};

// Whether a port name can be opened now, as far as can be seen without opening it.
struct PortPresence {
    enum class State {
        Absent,   // no such device (yet)
        Refused,  // the device is there, but this user may not open it (yet)
        Ready,
    };
    std::string device;  // the device the name opens on this platform
    State state = State::Absent;
};

class PortDiscovery {
public:
    explicit PortDiscovery(SystemRoots roots = {}) : roots_(std::move(roots)) {}

    // Every serial device with hardware behind it, in NaturalLess order of the device.
    // Linux: each /sys/class/tty entry with a `device` link, less the serial-core
    // ports whose `type` is 0 (no UART found). Unreadable parts are left out, never fatal.
    std::vector<DiscoveredPort> List() const;

    // The processes known to hold `device`: its locks in /proc/locks, a live UUCP
    // lock file, and open descriptors in /proc/<pid>/fd (every process for root,
    // the user's own otherwise). This process counts as any other.
    std::vector<PortHolder> Holders(const std::string& device) const;

    // The device that the port name opens (COMn mapped through `map` on Linux, as
    // the device port maps it) and whether it is there to be opened.
    PortPresence Probe(const std::string& name, const PortMap& map) const;

    // The devices that are the kernel's console, as paths under the dev root, in
    // NaturalLess order: those /sys/class/tty/console/active lists, and those the
    // console= entries of /proc/cmdline name ("console=ttyS0,115200n8"). A download's
    // search bytes would go to the console, and a getty on it would answer them.
    // Windows: none.
    std::vector<std::string> ConsoleDevices() const;

    // Whether `device` (a path, links followed) is the kernel's console: a character
    // device whose device number is that of /dev/console, of one of ConsoleDevices,
    // or of a console tty's sysfs `dev`, so that no link or other spelling of a path
    // (/dev//ttyS0, /dev/../dev/ttyS0, a by-id link) hides it. A node that is no
    // character device is the console only as the same file. Windows: never.
    bool IsConsole(const std::string& device) const;

private:
    SystemRoots roots_;
};

// The command that lists the serial devices, as the hints of an open failure name it:
// the command-line downloader by the name it has here, with --list-ports. A front end
// sets it once at its start; "downloader-cli --list-ports" until then.
void SetListingCommand(std::string command);
const std::string& ListingCommand();

// Device names in natural order: a name is a row of text and number pieces, compared
// piece by piece, numbers by value and text byte by byte, so ttyACM1 < ttyS2 < ttyS10
// < ttyUSB0 and COM2 < COM10.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace serial
