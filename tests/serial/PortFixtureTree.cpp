// Builds the fixture tree: directories and attribute files, and the relative symbolic
// links by which sysfs ties a class entry to its device and a device to its driver.
#include "tests/serial/PortFixtureTree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace serial_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* Usb = "sys/devices/pci0000:00/0000:00:14.0/usb1";

}  // namespace

PortFixtureTree::PortFixtureTree()
{
    std::string pattern = (fs::temp_directory_path() / "port-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;

    // The root hub has descriptors of its own; an adapter's are those nearest to it.
    UsbDevice(Usb, "1d6b", "0002", "Linux 6.1.0 xhci-hcd", "xHCI Host Controller", "0000:00:14.0");

    // ttyUSB: class entry -> .../<interface>/ttyUSB0/tty/ttyUSB0, whose `device` is the
    // usb-serial port ttyUSB0, child of the interface 1-1:1.0, child of the device 1-1.
    const struct {
        const char* name;
        const char* usbDevice;
        const char* driver;
        const char* ids[2];
        const char* strings[3];
    } serialAdapters[] = {
        {"ttyUSB0", "1-1", "ftdi_sio", {"0403", "6001"}, {"FTDI", "FT232R USB UART", "A50285BI"}},
        {"ttyUSB1",
         "1-2",
         "cp210x",
         {"10c4", "ea60"},
         {"Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"}},
    };
    for (const auto& a : serialAdapters) {
        const fs::path device = fs::path(Usb) / a.usbDevice;
        UsbDevice(device, a.ids[0], a.ids[1], a.strings[0], a.strings[1], a.strings[2]);
        const fs::path interface = device / (std::string(a.usbDevice) + ":1.0");
        File(interface / "bInterfaceNumber", "00\n");
        Link(interface / "driver", fs::path("../../../../../../bus/usb/drivers") / a.driver);
        const fs::path port = interface / a.name;
        File(port / "port_number", "0\n");
        Link(port / "driver", fs::path("../../../../../../../bus/usb-serial/drivers") / a.driver);
        const fs::path tty = port / "tty" / a.name;
        File(tty / "dev", "188:0\n");
        Link(tty / "device", fs::path("../../..") / a.name);
        Link(fs::path("sys/class/tty") / a.name, fs::path("../..") / fs::path(tty).lexically_relative("sys"));
    }

    // ttyACM: the interface itself is the tty's device.
    const fs::path acm = fs::path(Usb) / "1-3";
    UsbDevice(acm, "04d8", "000a", "Microchip Technology Inc.", "CDC RS-232 Emulation Demo", nullptr);
    File(acm / "1-3:1.0" / "bInterfaceNumber", "00\n");
    Link(acm / "1-3:1.0" / "driver", "../../../../../../bus/usb/drivers/cdc_acm");
    File(acm / "1-3:1.0/tty/ttyACM0/dev", "166:0\n");
    Link(acm / "1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
    Link("sys/class/tty/ttyACM0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");

    // Built-in ports: a UART found by PNP, one on the platform device, one without a UART.
    File("sys/devices/pnp0/00:05/tty/ttyS2/type", "4\n");
    Link("sys/devices/pnp0/00:05/tty/ttyS2/device", "../../../00:05");
    Link("sys/class/tty/ttyS2", "../../devices/pnp0/00:05/tty/ttyS2");
    for (const auto& [name, type] : {std::pair{"ttyS10", "4\n"}, std::pair{"ttyS1", "0\n"}}) {
        const fs::path tty = fs::path("sys/devices/platform/serial8250/tty") / name;
        File(tty / "type", type);
        Link(tty / "device", "../../../serial8250");
        Link(fs::path("sys/class/tty") / name, fs::path("../../devices/platform/serial8250/tty") / name);
    }
    for (const char* name : {"tty0", "console", "ptmx"}) {
        File(fs::path("sys/devices/virtual/tty") / name / "dev", "5:1\n");
        Link(fs::path("sys/class/tty") / name, fs::path("../../devices/virtual/tty") / name);
    }

    for (const char* name :
         {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS1", "ttyS2", "ttyS10", "tty0", "console", "ptmx"})
        File(fs::path("dev") / name, "");
    Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    Link("dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
         "../../ttyUSB1");
    Link("dev/serial/by-id/usb-Microchip_Technology_Inc._CDC_RS-232_Emulation_Demo-if00", "../../ttyACM0");

    // A text console and a serial one, as an installer's boot entry sets them.
    Consoles("tty0 ttyS0\n", "BOOT_IMAGE=/boot/vmlinuz-6.1.0 root=/dev/sda1 ro console=tty0 "
                             "console=ttyS0,115200n8 quiet\n");

    // Holders.
    File("proc/locks", "1: POSIX  ADVISORY  WRITE 31 00:19:" + std::to_string(999999999) +
                           " 0 EOF\n"
                           "2: FLOCK  ADVISORY  WRITE 4242 " +
                           LockPosition("ttyUSB1") +
                           " 0 EOF\n"
                           "2: -> FLOCK  ADVISORY  WRITE 31 " +
                           LockPosition("ttyUSB0") + " 0 EOF\n");
    Process(31, "waiter");
    Process(4242, "downloader-cli");
    File("lock/LCK..ttyACM0", "      5151\n");
    Process(5151, "minicom");
    File("lock/LCK..ttyUSB0", "      7777\n");  // no process 7777: stale
    const std::int32_t binaryPid = 8080;
    File("run-lock/LCK..ttyS10", std::string(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid));
    Process(8080, "picocom");
    Process(6161, "screen");
    Link("proc/6161/fd/0", "pipe:[4711]");
    Link("proc/6161/fd/3", Dev("ttyS2"));
}

PortFixtureTree::~PortFixtureTree()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

serial::SystemRoots PortFixtureTree::Roots() const
{
    return serial::SystemRoots{(root_ / "sys").string(),
                               (root_ / "dev").string(),
                               (root_ / "proc").string(),
                               {(root_ / "lock").string(), (root_ / "run-lock").string()}};
}

std::string PortFixtureTree::Dev(const std::string& name) const
{
    return (root_ / "dev" / name).string();
}

void PortFixtureTree::Consoles(const std::optional<std::string>& active,
                               const std::optional<std::string>& cmdline) const
{
    for (const auto& [relative, bytes] :
         {std::pair{"sys/devices/virtual/tty/console/active", active}, std::pair{"proc/cmdline", cmdline}}) {
        if (bytes)
            File(relative, *bytes);
        else
            fs::remove(root_ / relative);
    }
}

void PortFixtureTree::Unplug(const std::string& name) const
{
    fs::remove(root_ / "sys/class/tty" / name);
    fs::remove(root_ / "dev" / name);
    std::vector<fs::path> links;
    for (const fs::directory_entry& link : fs::directory_iterator(root_ / "dev/serial/by-id"))
        if (fs::read_symlink(link.path()).filename() == name)
            links.push_back(link.path());
    for (const fs::path& link : links)
        fs::remove(link);
}

void PortFixtureTree::File(const fs::path& relative, const std::string& bytes) const
{
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
}

void PortFixtureTree::Link(const fs::path& relative, const fs::path& target) const
{
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
}

void PortFixtureTree::UsbDevice(const fs::path& device, const char* vendor, const char* product,
                                const char* manufacturer, const char* productName, const char* serial) const
{
    File(device / "idVendor", std::string(vendor) + "\n");
    File(device / "idProduct", std::string(product) + "\n");
    File(device / "manufacturer", std::string(manufacturer) + "\n");
    File(device / "product", std::string(productName) + "\n");
    if (serial != nullptr)
        File(device / "serial", std::string(serial) + "\n");
}

void PortFixtureTree::Process(long pid, const char* program) const
{
    File(fs::path("proc") / std::to_string(pid) / "comm", std::string(program) + "\n");
}

std::string PortFixtureTree::LockPosition(const std::string& name) const
{
    struct stat info {};
    if (::stat(Dev(name).c_str(), &info) != 0)
        throw std::runtime_error("no fixture node " + name);
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    return text;
}

}  // namespace serial_test
