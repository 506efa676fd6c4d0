// Serial devices on Linux from sysfs: /sys/class/tty/<name> links to the device's
// directory, whose `device` link leads to the hardware; a USB adapter's descriptor
// strings sit in the first directory above it that has idVendor. No udev library.
#include "serial/PortDiscovery.h"
#include "serial/network/NetworkName.h"

#include "serial/posix/PortHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace serial {
namespace {

namespace fs = std::filesystem;

// The serial-core port type that means no UART answered at that address.
constexpr std::string_view UnknownPortType = "0";

// A sysfs attribute without its closing newline; empty when it cannot be read.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool Exists(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool IsInside(const fs::path& path, const fs::path& root)
{
    const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() && pathAt != path.end();
}

// The USB device above the port's hardware: for ttyUSB the port device's parent is
// the interface and its parent the device; for ttyACM the hardware is the interface.
std::optional<UsbDetails> UsbDetailsOf(const fs::path& deviceLink, const fs::path& sysfs)
{
    std::error_code error;
    const fs::path root = fs::canonical(sysfs, error);
    fs::path at = error ? fs::path() : fs::canonical(deviceLink, error);
    if (error)
        return std::nullopt;
    for (; IsInside(at, root); at = at.parent_path()) {
        if (!Exists(at / "idVendor"))
            continue;
        return UsbDetails{Attribute(at / "idVendor"), Attribute(at / "idProduct"),
                          Attribute(at / "manufacturer"), Attribute(at / "product"),
                          Attribute(at / "serial")};
    }
    return std::nullopt;
}

// Names in /dev/serial/by-id (udev's links ../../ttyUSB0), by the device each names.
std::vector<std::pair<std::string, std::string>> ByIdLinks(const fs::path& dev)
{
    std::vector<std::pair<std::string, std::string>> links;  // device name, link path
    std::error_code error;
    for (fs::directory_iterator entry(dev / "serial" / "by-id", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry->path(), linkError);
        if (!linkError)
            links.emplace_back(target.filename().string(), entry->path().string());
    }
    std::sort(links.begin(), links.end());
    return links;
}

// The kernel's tty name of one console= value: "ttyS0,115200n8" is ttyS0. The early
// forms "uart,io,0x3f8" and "uart8250,mmio,..." give an address, not a device.
std::string ConsoleName(std::string value)
{
    value = value.substr(0, value.find(','));
    if (value.rfind("/dev/", 0) == 0)
        value.erase(0, 5);
    if (value == "uart" || value == "uart8250" || value.find('/') != std::string::npos)
        return {};
    return value;
}

// What makes two paths one device: the device number of a character device, which
// every node and link of it shares; the file itself for anything else.
struct NodeIdentity {
    bool character = false;
    dev_t number = 0;
    dev_t fileSystem = 0;
    ino_t inode = 0;

    bool SameAs(const NodeIdentity& other) const
    {
        if (character || other.character)
            return character && other.character && number == other.number;
        return fileSystem == other.fileSystem && inode == other.inode;
    }
};

std::optional<NodeIdentity> IdentityOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return NodeIdentity{S_ISCHR(info.st_mode), info.st_rdev, info.st_dev, info.st_ino};
}

// A tty's device number as sysfs writes it ("4:64"); empty when it cannot be read.
std::optional<NodeIdentity> SysfsIdentityOf(const fs::path& attribute)
{
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    std::istringstream text(Attribute(attribute));
    if (!(text >> major >> colon >> minor) || colon != ':')
        return std::nullopt;
    return NodeIdentity{true, makedev(major, minor), 0, 0};
}

}  // namespace

std::vector<DiscoveredPort> PortDiscovery::List() const
{
    const fs::path sysfs(roots_.sysfs);
    const fs::path dev(roots_.dev);
    const auto byId = ByIdLinks(dev);

    std::vector<DiscoveredPort> ports;
    std::error_code error;
    for (fs::directory_iterator entry(sysfs / "class" / "tty", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Virtual consoles, ptmx and console have no hardware and so no `device` link.
        const fs::path deviceLink = entry->path() / "device";
        if (!Exists(deviceLink))
            continue;
        // serial8250 registers its ttyS ports whether or not a UART is there.
        if (Exists(entry->path() / "type") && Attribute(entry->path() / "type") == UnknownPortType)
            continue;
        DiscoveredPort port;
        port.device = (dev / name).string();
        const auto link =
            std::find_if(byId.begin(), byId.end(), [&](const auto& l) { return l.first == name; });
        if (link != byId.end())
            port.byId = link->second;
        port.usb = UsbDetailsOf(deviceLink, sysfs);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const DiscoveredPort& a, const DiscoveredPort& b) {
        return NaturalLess(a.device, b.device);
    });

    std::vector<std::string> devices;
    for (const DiscoveredPort& port : ports)
        devices.push_back(port.device);
    std::vector<std::vector<PortHolder>> holders = posix::FindHolders(roots_, devices);
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i].holders = std::move(holders[i]);
    return ports;
}

std::vector<PortHolder> PortDiscovery::Holders(const std::string& device) const
{
    return posix::FindHolders(roots_, {device}).front();
}

PortPresence PortDiscovery::Probe(const std::string& name, const PortMap& map) const
{
    PortPresence presence{map.DevicePath(name), PortPresence::State::Absent};
    if (presence.device.empty())
        return presence;
    // A port on another machine is no device here; its server tells at the opening.
    if (IsNetworkPortName(presence.device)) {
        presence.state = PortPresence::State::Ready;
        return presence;
    }
    struct stat info {};
    if (::stat(presence.device.c_str(), &info) != 0) {
        // A folder on the way that this user may not enter hides the device too.
        if (errno == EACCES)
            presence.state = PortPresence::State::Refused;
        return presence;
    }
    // access(2) asks the question an open would, without the open: until udev has
    // given a new node its group and mode, this user is refused.
    if (::access(presence.device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        presence.state = PortPresence::State::Refused;
    else
        presence.state = PortPresence::State::Ready;
    return presence;
}

std::vector<std::string> PortDiscovery::ConsoleDevices() const
{
    std::vector<std::string> names;
    std::istringstream active(Attribute(fs::path(roots_.sysfs) / "class" / "tty" / "console" / "active"));
    for (std::string name; active >> name;)
        names.push_back(name);
    std::istringstream commandLine(Attribute(fs::path(roots_.proc) / "cmdline"));
    for (std::string word; commandLine >> word;) {
        if (word == "--")
            break;  // what follows is init's, not the kernel's
        if (word.rfind("console=", 0) == 0)
            if (std::string name = ConsoleName(word.substr(8)); !name.empty())
                names.push_back(std::move(name));
    }
    std::vector<std::string> devices;
    for (const std::string& name : names)
        devices.push_back((fs::path(roots_.dev) / name).string());
    std::sort(devices.begin(), devices.end(),
              [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    return devices;
}

bool PortDiscovery::IsConsole(const std::string& device) const
{
    const std::optional<NodeIdentity> node = IdentityOf(device);
    if (!node)
        return false;
    std::vector<std::optional<NodeIdentity>> consoles{
        IdentityOf((fs::path(roots_.dev) / "console").string())};
    for (const std::string& console : ConsoleDevices()) {
        consoles.push_back(IdentityOf(console));
        // The kernel's own number for it, should the dev root lack the node.
        const std::string name = fs::path(console).lexically_relative(roots_.dev).string();
        consoles.push_back(SysfsIdentityOf(fs::path(roots_.sysfs) / "class" / "tty" / name / "dev"));
    }
    return std::any_of(consoles.begin(), consoles.end(), [&](const std::optional<NodeIdentity>& console) {
        return console && node->SameAs(*console);
    });
}

}  // namespace serial
