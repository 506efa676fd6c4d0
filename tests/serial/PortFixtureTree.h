// A small system tree for port discovery, built in a folder of its own at run time:
// sysfs as the kernel lays it out for an FTDI, a CP210x and a CDC-ACM adapter and for
// built-in ports, /dev with its by-id links, and /proc and lock folders naming holders.
#pragma once

#include "serial/PortDiscovery.h"

#include <filesystem>
#include <optional>
#include <string>

namespace serial_test {

// What the tree holds:
//   ttyUSB0  ftdi_sio  0403:6001 FTDI "FT232R USB UART" A50285BI; only a waiting lock and a stale lock file
//   ttyUSB1  cp210x    10c4:ea60 "Silicon Labs" "CP2102 USB to UART Bridge Controller" 0001; flock by 4242
//   ttyACM0  cdc_acm   04d8:000a "Microchip Technology Inc." "CDC RS-232 Emulation Demo", no serial;
//            text lock file of 5151
//   ttyS2    pnp, 16550A; open in 6161
//   ttyS10   platform serial8250, 16550A; binary lock file of 8080
//   ttyS1    serial8250 with no UART (type 0); tty0, console, ptmx: virtual, no device link
//   consoles: console/active "tty0 ttyS0", /proc/cmdline console=tty0 console=ttyS0,115200n8
class PortFixtureTree {
public:
    PortFixtureTree();
    ~PortFixtureTree();
    PortFixtureTree(const PortFixtureTree&) = delete;
    PortFixtureTree& operator=(const PortFixtureTree&) = delete;

    serial::SystemRoots Roots() const;
    // The tree's device node of `name`: <root>/dev/<name>.
    std::string Dev(const std::string& name) const;

    // The kernel's console files in place of the tree's own: /sys/class/tty/console/active
    // and /proc/cmdline; a file left out is removed.
    void Consoles(const std::optional<std::string>& active, const std::optional<std::string>& cmdline) const;
    // The device `name` unplugged: its class entry, its node and its by-id links gone.
    void Unplug(const std::string& name) const;

private:
    void File(const std::filesystem::path& relative, const std::string& bytes) const;
    void Link(const std::filesystem::path& relative, const std::filesystem::path& target) const;
    void UsbDevice(const std::filesystem::path& device, const char* vendor, const char* product,
                   const char* manufacturer, const char* productName, const char* serial) const;
    void Process(long pid, const char* program) const;
    // The /proc/locks position of a node: the filesystem's major:minor in hex and the inode.
    std::string LockPosition(const std::string& name) const;

    std::filesystem::path root_;
};

}  // namespace serial_test
