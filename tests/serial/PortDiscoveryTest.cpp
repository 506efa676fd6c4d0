// Port discovery: the devices of a fixture tree with their USB details and by-id
// links, the ports left out, the holders seen without an open, the kernel's consoles,
// the natural order, the presence of a port name, the open failure hints built from
// them, and the same reader on this machine's own tree.
#include "serial/PortDiscovery.h"

#include "serial/ComPort.h"
#include "serial/posix/OpenFailureDetail.h"
#include "tests/serial/PortFixtureTree.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace serial_test {
namespace {

namespace fs = std::filesystem;
using serial::DiscoveredPort;
using serial::PortDiscovery;
using serial::PortHolder;
using serial::PortPresence;
using Evidence = PortHolder::Evidence;

// Returns only the first line of the file without its newline; other whitespace is kept, and a
// file that cannot be opened gives an empty string.
std::string ReadTrimmed(const fs::path& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Linear search by exact device string; the pointer points into ports, so it stays valid only
// while that vector lives unchanged, and nullptr means no match.
const DiscoveredPort* Find(const std::vector<DiscoveredPort>& ports, const std::string& device)
{
    const auto found =
        std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p.device == device; });
    return found == ports.end() ? nullptr : &*found;
}

// The expected order is natural. Text pieces compare by bytes, so ttyACM comes before ttyS and
// ttyS before ttyUSB. Numbers compare by value, so ttyS2 comes before ttyS10, which plain string
// order would reverse. Any other tty entry of the fixture must be left out of the list.
TEST(PortDiscoveryTree, ListsThePortsWithHardwareInNaturalOrder)
{
    const PortFixtureTree tree;
    std::vector<std::string> devices;
    for (const DiscoveredPort& port : PortDiscovery(tree.Roots()).List())
        devices.push_back(port.device);
    EXPECT_EQ(devices, (std::vector<std::string>{tree.Dev("ttyACM0"), tree.Dev("ttyS2"), tree.Dev("ttyS10"),
                                                 tree.Dev("ttyUSB0"), tree.Dev("ttyUSB1")}));
}

// One expectation per adapter: the tty name under the tree's /dev, the USB details that must be
// found (nullopt for none), and the by-id link name.
struct AdapterCase {
    const char* name;
    const char* tty;
    std::optional<serial::UsbDetails> usb;
    const char* byId;  // "" for none
};

// gtest finds this overload by argument-dependent lookup, so a failure prints only the case name
// rather than the raw parameter.
void PrintTo(const AdapterCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortDiscoveryAdapter : public testing::TestWithParam<AdapterCase> {};

TEST_P(PortDiscoveryAdapter, TellsWhatItIs)
{
    const PortFixtureTree tree;
    const std::vector<DiscoveredPort> ports = PortDiscovery(tree.Roots()).List();
    // ASSERT ends the test here because port is dereferenced below.
    const DiscoveredPort* port = Find(ports, tree.Dev(GetParam().tty));
    ASSERT_NE(port, nullptr);
    // A non-empty byId is joined to the tree's serial/by-id folder, so the case data need not know
    // where the tree lives; an empty one expects an empty byId.
    const std::string byId = *GetParam().byId ? tree.Dev("serial/by-id/") + GetParam().byId : "";
    EXPECT_EQ(port->byId, byId);
    // Both sides must agree on having USB details before either is dereferenced; the built-in
    // ttyS2 case passes with both empty and returns early.
    ASSERT_EQ(port->usb.has_value(), GetParam().usb.has_value());
    if (!port->usb)
        return;
    const serial::UsbDetails& want = *GetParam().usb;
    // Each field is checked on its own, so a failure names the one that differs; the CDC ACM case
    // expects an empty serial.
    EXPECT_EQ(port->usb->vendorId, want.vendorId);
    EXPECT_EQ(port->usb->productId, want.productId);
    EXPECT_EQ(port->usb->manufacturer, want.manufacturer);
    EXPECT_EQ(port->usb->product, want.product);
    EXPECT_EQ(port->usb->serial, want.serial);
}

// The name generator turns each case's name into the test name, so case names keep to letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Tree, PortDiscoveryAdapter,
    testing::Values(AdapterCase{"FtdiBehindAUsbSerialPort", "ttyUSB0",
                                serial::UsbDetails{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"},
                                "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
                    AdapterCase{"Cp210xBehindAUsbSerialPort", "ttyUSB1",
                                serial::UsbDetails{"10c4", "ea60", "Silicon Labs",
                                                   "CP2102 USB to UART Bridge Controller", "0001"},
                                "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"},
                    AdapterCase{"CdcAcmOnItsInterfaceWithoutSerial", "ttyACM0",
                                serial::UsbDetails{"04d8", "000a", "Microchip Technology Inc.",
                                                   "CDC RS-232 Emulation Demo", ""},
                                "usb-Microchip_Technology_Inc._CDC_RS-232_Emulation_Demo-if00"},
                    AdapterCase{"BuiltInPortHasNoUsbDetails", "ttyS2", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The holders expected for one fixture device, in the order the discovery gives them.
struct HolderCase {
    const char* name;
    const char* tty;
    std::vector<PortHolder> holders;
};

void PrintTo(const HolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortDiscoveryHolders : public testing::TestWithParam<HolderCase> {};

TEST_P(PortDiscoveryHolders, AreFoundWithoutAnOpen)
{
    const PortFixtureTree tree;
    const PortDiscovery discovery(tree.Roots());
    const std::vector<DiscoveredPort> ports = discovery.List();
    const DiscoveredPort* port = Find(ports, tree.Dev(GetParam().tty));
    ASSERT_NE(port, nullptr);
    // The holders attached by List() and those from a direct Holders() call must meet the same
    // expectation, so both paths agree in content and order.
    for (const std::vector<PortHolder>& holders : {port->holders, discovery.Holders(port->device)}) {
        ASSERT_EQ(holders.size(), GetParam().holders.size());
        // Holders are compared index by index, so a reordering fails even when the members are the
        // same.
        for (std::size_t i = 0; i < holders.size(); ++i) {
            EXPECT_EQ(holders[i].evidence, GetParam().holders[i].evidence);
            EXPECT_EQ(holders[i].pid, GetParam().holders[i].pid);
            EXPECT_EQ(holders[i].program, GetParam().holders[i].program);
        }
    }
}

// Each kind of evidence has a case: a flock gives Lock, a text or binary lock file of a process
// gives LockFile, and an open descriptor gives Open. The last case expects an empty list for the
// fixture's waiter and stale lock file.
INSTANTIATE_TEST_SUITE_P(
    Tree, PortDiscoveryHolders,
    testing::Values(
        HolderCase{"FlockInProcLocks", "ttyUSB1", {{Evidence::Lock, 4242, "downloader-cli"}}},
        HolderCase{"TextLockFileOfALiveProcess", "ttyACM0", {{Evidence::LockFile, 5151, "minicom"}}},
        HolderCase{"BinaryLockFileInTheSecondFolder", "ttyS10", {{Evidence::LockFile, 8080, "picocom"}}},
        HolderCase{"OpenDescriptorOfAProcess", "ttyS2", {{Evidence::Open, 6161, "screen"}}},
        HolderCase{"AWaiterAndAStaleLockFileHoldNothing", "ttyUSB0", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortDiscoveryTree, AMissingTreeListsNothing)
{
    // Every root points at a path that does not exist; the braced last member is the list of lock
    // folders.
    const serial::SystemRoots nowhere{
        "/nonexistent/sys", "/nonexistent/dev", "/nonexistent/proc", {"/nonexistent/lock"}};
    // Each query must return empty rather than throw, since an exception fails the test.
    EXPECT_TRUE(PortDiscovery(nowhere).List().empty());
    EXPECT_TRUE(PortDiscovery(nowhere).Holders("/nonexistent/dev/ttyUSB0").empty());
    EXPECT_TRUE(PortDiscovery(nowhere).ConsoleDevices().empty());
}

// The two sources of the kernel's console list for one case, and the devices expected from them.
struct ConsoleCase {
    const char* name;
    std::optional<std::string> active;   // /sys/class/tty/console/active; none when empty
    std::optional<std::string> cmdline;  // /proc/cmdline
    std::vector<std::string> consoles;   // the tree's device names, in order
};

void PrintTo(const ConsoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleDevicesOfTree : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleDevicesOfTree, AreTheKernelsConsoles)
{
    const PortFixtureTree tree;
    // The case's files go into the tree before the discovery reads them; nullopt leaves a file
    // out.
    tree.Consoles(GetParam().active, GetParam().cmdline);
    std::vector<std::string> expected;
    for (const std::string& name : GetParam().consoles)
        expected.push_back(tree.Dev(name));
    // The result is compared whole, so both order and duplicates matter.
    EXPECT_EQ(PortDiscovery(tree.Roots()).ConsoleDevices(), expected);
}

// Each case shows one rule. A name found in both sources appears once, and options after a comma
// are cut. The result follows natural order, not source order, so hvc0 comes before ttyUSB0. A
// /dev/ prefix names the same device, and uart-style address forms name no device. Words after
// "--" belong to init. Only the exact console= key counts, and an empty value names nothing.
INSTANTIATE_TEST_SUITE_P(
    Tree, ConsoleDevicesOfTree,
    testing::Values(
        ConsoleCase{"ActiveAndCommandLineOnceEach",
                    "tty0 ttyS0\n",
                    "BOOT_IMAGE=/vmlinuz root=/dev/sda1 console=tty0 console=ttyS0,115200n8 quiet\n",
                    {"tty0", "ttyS0"}},
        ConsoleCase{"ActiveAlone", "ttyAMA0\n", std::nullopt, {"ttyAMA0"}},
        ConsoleCase{"CommandLineAloneWithItsOptionsCut",
                    std::nullopt,
                    "console=ttyUSB0,115200 console=hvc0",
                    {"hvc0", "ttyUSB0"}},
        ConsoleCase{"DevPrefixIsTheSameDevice", std::nullopt, "console=/dev/ttyS1,9600", {"ttyS1"}},
        ConsoleCase{
            "EarlyUartAddressesAreNoDevice",
            std::nullopt,
            "earlycon=uart8250,io,0x3f8 console=uart8250,io,0x3f8,115200n8 console=uart,mmio,0xff5e0000 "
            "console=ttyS3",
            {"ttyS3"}},
        ConsoleCase{"InitsArgumentsAreNotTheKernels",
                    std::nullopt,
                    "ro console=ttyS0 -- console=ttyS4 single",
                    {"ttyS0"}},
        ConsoleCase{"LookAlikeWordsAreNoConsole",
                    std::nullopt,
                    "netconsole=@/eth0,@10.0.0.1/ xconsole=ttyS5 console=",
                    {}},
        ConsoleCase{"NaturalOrder", "ttyS10 ttyS2\n", std::nullopt, {"ttyS2", "ttyS10"}},
        ConsoleCase{"NoConsoleFiles", std::nullopt, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The console known by its device number: a pseudo-terminal plays it, as the tree's
// ttyS0 (a link to it), as its /dev/console, or by the kernel's number alone.
struct IsConsoleCase {
    const char* name;
    // Where the pseudo-terminal stands as console. It is either the tree's ttyS0 link named in
    // active, or the tree's /dev/console while active names tty0. In the last case it is only the
    // major:minor in the tree's sysfs ttyS0 folder, with no node at all.
    enum class Console {
        Active,
        DevConsole,
        SysfsNumberAlone
    } console;
    // Turns a slave path and the tree root into the path handed to IsConsole; it may create a link
    // under the root.
    std::function<std::string(const std::string& pts, const fs::path& folder)>
        spelling;  // the path asked about
    // The answer expected for the console's own spelling; the other terminal's spelling must
    // always give false.
    bool isConsole;
};

void PrintTo(const IsConsoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class IsConsoleOfTree : public testing::TestWithParam<IsConsoleCase> {};

TEST_P(IsConsoleOfTree, ComparesDeviceNumbers)
{
    const IsConsoleCase& c = GetParam();
    const PortFixtureTree tree;
    // The second pseudo-terminal is never made a console; it checks that a match goes by device,
    // not by the shape of the path.
    const test_support::PseudoTerminal console;
    const test_support::PseudoTerminal other;
    // The tree's device path is root/dev/ttyS0, so two parent steps give the tree root, which the
    // sysfs folder below is created in.
    const fs::path root = fs::path(tree.Dev("ttyS0")).parent_path().parent_path();
    // The fixture's own ttyS0 is removed so that each case alone decides what stands at that name;
    // in the sysfs case nothing does.
    fs::remove(tree.Dev("ttyS0"));
    // The DevConsole case names tty0 so that ttyS0 cannot match and the console is found only
    // through /dev/console.
    tree.Consoles(c.console == IsConsoleCase::Console::DevConsole ? "tty0\n" : "ttyS0\n", std::nullopt);
    switch (c.console) {
    case IsConsoleCase::Console::Active: fs::create_symlink(console.SlavePath(), tree.Dev("ttyS0")); break;
    case IsConsoleCase::Console::DevConsole:
        // create_symlink throws when the path exists, so any console entry is removed first;
        // remove does not throw when there is none.
        fs::remove(tree.Dev("console"));
        fs::create_symlink(console.SlavePath(), tree.Dev("console"));
        break;
    case IsConsoleCase::Console::SysfsNumberAlone: {
        struct stat info {};
        // The slave's device number comes from st_rdev, which the sysfs dev file must carry.
        ASSERT_EQ(::stat(console.SlavePath().c_str(), &info), 0);
        fs::create_directories(root / "sys/class/tty/ttyS0");
        // Written as major:minor and a newline, the sysfs dev format; a device of major 5 and
        // minor 1 would be written 5:1.
        std::ofstream(root / "sys/class/tty/ttyS0/dev")
            << major(info.st_rdev) << ":" << minor(info.st_rdev) << "\n";
        break;
    }
    }
    // The same spelling is applied to both terminals, so one spelling must match for the console
    // and fail for the other.
    const std::string asked = c.spelling(console.SlavePath(), root);
    const std::string otherAsked = c.spelling(other.SlavePath(), root);
    // The path asked is streamed into the failure message, which shows which spelling failed.
    EXPECT_EQ(PortDiscovery(tree.Roots()).IsConsole(asked), c.isConsole) << asked;
    EXPECT_FALSE(PortDiscovery(tree.Roots()).IsConsole(otherAsked)) << otherAsked;
}

std::string Itself(const std::string& pts, const fs::path&)
{
    return pts;
}
// Keeps the slave path from its fourth character on, dropping a leading "/dev", then puts "/dev/"
// back. So /dev/pts/N becomes /dev//pts/N, which requires the slave path to start with /dev.
std::string DoubleSlash(const std::string& pts, const fs::path&)
{
    return "/dev/" + pts.substr(4);
}
// Builds /dev/../dev/pts/N from /dev/pts/N, a path with a parent step that names the same node.
std::string DotDot(const std::string& pts, const fs::path&)
{
    return "/dev/../dev" + pts.substr(4);
}
// Links root/link-N to the slave at /dev/pts/N; the two terminals have different N, so their links
// do not collide.
std::string ByLink(const std::string& pts, const fs::path& root)
{
    const fs::path link = root / ("link-" + fs::path(pts).filename().string());
    fs::create_symlink(pts, link);
    return link.string();
}

// Every spelling must reach the console. The sysfs case asks through a link because it has no
// node. MissingPath asks for a path that does not exist, which is no console.
INSTANTIATE_TEST_SUITE_P(
    Tree, IsConsoleOfTree,
    testing::Values(
        IsConsoleCase{"ActiveConsoleItself", IsConsoleCase::Console::Active, Itself, true},
        IsConsoleCase{"DoubleSlash", IsConsoleCase::Console::Active, DoubleSlash, true},
        IsConsoleCase{"DotDotInThePath", IsConsoleCase::Console::Active, DotDot, true},
        IsConsoleCase{"ALink", IsConsoleCase::Console::Active, ByLink, true},
        IsConsoleCase{"DevConsole", IsConsoleCase::Console::DevConsole, DoubleSlash, true},
        IsConsoleCase{"KernelsNumberWithoutANode", IsConsoleCase::Console::SysfsNumberAlone, ByLink, true},
        IsConsoleCase{"MissingPath", IsConsoleCase::Console::Active,
                      [](const std::string&, const fs::path& root) { return (root / "nothing").string(); },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// The order written from its rule: a name is a row of text and number pieces; pieces
// compare in turn, numbers by value and text by its bytes; a name that runs out first
// comes first.
bool ModelLess(const std::string& a, const std::string& b)
{
    using Piece = std::variant<unsigned long, std::string>;  // a number sorts before text
    // Splits a name into maximal runs that are all digits or all non-digits. So ttyS10 becomes the
    // text ttyS and then the number 10, and ttyS-1 becomes ttyS- and then 1, with no sign.
    const auto pieces = [](const std::string& name) {
        std::vector<Piece> row;
        for (std::size_t i = 0; i < name.size();) {
            std::size_t j = i;
            // isdigit takes an unsigned char value, so the char is cast first.
            const bool digits = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
            while (j < name.size() && (std::isdigit(static_cast<unsigned char>(name[j])) != 0) == digits)
                ++j;
            if (digits)
                row.emplace_back(std::stoul(name.substr(i, j - i)));
            else
                row.emplace_back(name.substr(i, j - i));
            i = j;
        }
        return row;
    };
    // Vectors compare piece by piece, and a shorter row that matches so far is less. Variants
    // compare their index first, so a number piece sorts before text. For example, 1a gives {1,
    // "a"} and a1 gives {"a", 1}, so 1a comes first.
    return pieces(a) < pieces(b);
}

// Checks all 23 × 23 = 529 ordered pairs, each name against itself as well, where both sides must
// say false. The list has no leading zeros, where the model finds equal rows but NaturalLess
// orders the shorter run first.
TEST(NaturalOrder, AgreesWithItsRuleOnEveryPair)
{
    const std::vector<std::string> names{"/dev/ttyACM0",
                                         "/dev/ttyACM1",
                                         "/dev/ttyS2",
                                         "/dev/ttyS10",
                                         "/dev/ttyS",
                                         "/dev/ttyUSB0",
                                         "/dev/ttyUSB10",
                                         "/dev/ttyUSB9",
                                         "/dev/tty",
                                         "COM2",
                                         "COM10",
                                         "COM1",
                                         "/dev/ttyAMA0",
                                         "/dev/rfcomm0",
                                         "a1b2",
                                         "a1b10",
                                         "a10b1",
                                         "ttyS-1",
                                         "ttyS2-",
                                         "tty.usbserial-110",
                                         "tty.usbserial-12",
                                         "1a",
                                         "a1"};
    for (const std::string& a : names)
        for (const std::string& b : names)
            EXPECT_EQ(serial::NaturalLess(a, b), ModelLess(a, b)) << a << " < " << b;
}

TEST(NaturalOrder, SortsDeviceNamesByClassThenNumber)
{
    // Uppercase COM sorts before every tty name because text pieces compare by bytes.
    std::vector<std::string> names{"ttyUSB0", "ttyS10", "ttyACM1", "ttyS2", "ttyACM0", "COM10", "COM2"};
    std::sort(names.begin(), names.end(), serial::NaturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"COM2", "COM10", "ttyACM0", "ttyACM1", "ttyS2", "ttyS10",
                                               "ttyUSB0"}));
    // Leading zeros keep the order total: equal values, the shorter run first.
    EXPECT_TRUE(serial::NaturalLess("ttyS1", "ttyS01"));
    // The reverse must be false too, so the two names are never treated as equal.
    EXPECT_FALSE(serial::NaturalLess("ttyS01", "ttyS1"));
}

// This machine's tree: every /sys/class/tty entry with a `device` link, less the
// serial-core ports that found no UART, and nothing else.
TEST(PortDiscoverySystem, ReadsThisMachinesTree)
{
    std::set<std::string> expected;
    // Walks the live sysfs class folder, so the test presumes a Linux /sys with that folder.
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/tty")) {
        // symlink_status does not follow the link, so an entry counts even when its device link
        // dangles.
        if (!fs::exists(fs::symlink_status(entry.path() / "device")))
            continue;
        // Only the first line of type is compared, and an entry without a type file is kept.
        if (fs::exists(entry.path() / "type") && ReadTrimmed(entry.path() / "type") == "0")
            continue;
        // Expected devices are named by the entry's folder name under /dev.
        expected.insert("/dev/" + entry.path().filename().string());
    }
    const std::vector<DiscoveredPort> ports = PortDiscovery().List();
    std::set<std::string> found;
    for (const DiscoveredPort& port : ports)
        found.insert(port.device);
    // Sets on both sides make the comparison ignore order.
    EXPECT_EQ(found, expected);
    // The set drops repeats, so equal sizes prove that no device was listed twice.
    EXPECT_EQ(found.size(), ports.size());
    // With duplicates ruled out, being sorted under the strict NaturalLess means strictly
    // increasing.
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return serial::NaturalLess(a.device, b.device);
    }));
}

// This machine's /proc: the pair's own open slave, then the flock that ComPort takes
// while it holds a port, gone again once the port is closed.
TEST(PortDiscoverySystem, SeesThisProcessHoldAPseudoTerminal)
{
    test_support::PseudoTerminal pty;
    const PortDiscovery discovery;
    // The kernel's short process name; a holder entry for this process must carry the same text.
    const std::string program = ReadTrimmed("/proc/self/comm");
    // Each call queries anew, so each check sees the state at that moment.
    const auto holds = [&](Evidence evidence) {
        const std::vector<PortHolder> holders = discovery.Holders(pty.SlavePath());
        return std::any_of(holders.begin(), holders.end(), [&](const PortHolder& h) {
            return h.evidence == evidence && h.pid == ::getpid() && h.program == program;
        });
    };
    // The pair keeps its slave open, so this process shows up with Open evidence before any port
    // is opened.
    EXPECT_TRUE(holds(Evidence::Open));
    // No flock exists yet; only the port's open takes one.
    EXPECT_FALSE(holds(Evidence::Lock));

    serial::ComPort port;
    ASSERT_EQ(port.OpenCom(pty.SlavePath()), serial::OpenResult::Opened);
    // While the port is open, the holder list must show this process with Lock evidence.
    EXPECT_TRUE(holds(Evidence::Lock));
    port.CloseCom();
    // Closing releases the flock, so the Lock entry must be gone.
    EXPECT_FALSE(holds(Evidence::Lock));
}

// Every console the kernel says is active on this machine is one; the files' absence
// (no such kernel) gives none and is no failure.
TEST(PortDiscoverySystem, ConsolesIncludeThisMachinesActiveOnes)
{
    // Built without a tree, so it reads the machine's own roots.
    const std::vector<std::string> consoles = PortDiscovery().ConsoleDevices();
    std::ifstream active("/sys/class/tty/console/active");
    // Reads whitespace-separated names; a missing file leaves the stream failed and the loop does
    // nothing.
    for (std::string name; active >> name;)
        EXPECT_NE(std::find(consoles.begin(), consoles.end(), "/dev/" + name), consoles.end()) << name;
    // The kernel's list may come in any order, but the result must be in natural order.
    EXPECT_TRUE(std::is_sorted(consoles.begin(), consoles.end(), serial::NaturalLess));
}

// Probes the name as an ordinary user would: as root, in a child that has become nobody.
PortPresence::State ProbeAsUser(const std::string& name)
{
    const PortDiscovery discovery;
    // A user without root already faces the permission bits, so it probes directly.
    if (::geteuid() != 0)
        return discovery.Probe(name, {}).state;
    constexpr unsigned Nobody = 65534;
    // The child runs as the Nobody user and returns the probed state as its exit value, which is
    // cast back to State.
    test_support::ChildProcess child(test_support::ChildLaunch{
        .user = Nobody, .body = [&] { return static_cast<int>(discovery.Probe(name, {}).state); }});
    // Only bounds a hang.
    return static_cast<PortPresence::State>(child.Wait(std::chrono::seconds(60)).value_or(-1));
}

// Each test gets a new private temp folder and a fresh pseudo-terminal pair.
class PortPresenceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the string's own buffer is passed and
        // afterwards holds the folder's name.
        std::string pattern = (fs::temp_directory_path() / "port-presence-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        // Tests take permissions away from the folder, so owner rights come back first; otherwise
        // remove_all could not enter it.
        fs::permissions(folder_, fs::perms::owner_all);
        fs::remove_all(folder_);
    }
    fs::path folder_;
    test_support::PseudoTerminal pty_;
};

TEST_F(PortPresenceTest, TellsAbsentReadyAndMappedNames)
{
    const PortDiscovery discovery;
    const fs::path link = folder_ / "board";
    const fs::path dangling = folder_ / "unplugged";
    // board is a link to a live terminal; unplugged is a link whose target, gone, never exists.
    fs::create_symlink(pty_.SlavePath(), link);
    fs::create_symlink(folder_ / "gone", dangling);
    serial::PortMap map;
    // COM3 maps to the link and COM4 to a network URL.
    map.Assign("COM3", link.string());
    map.Assign("COM4", "rfc2217://bench-pi:4001");

    const struct {
        std::string name;
        std::string device;
        PortPresence::State state;
    } rows[] = {
        {(folder_ / "absent").string(), (folder_ / "absent").string(), PortPresence::State::Absent},
        {dangling.string(), dangling.string(), PortPresence::State::Absent},
        {pty_.SlavePath(), pty_.SlavePath(), PortPresence::State::Ready},
        {link.string(), link.string(), PortPresence::State::Ready},
        {"com3", link.string(), PortPresence::State::Ready},
        {"", "", PortPresence::State::Absent},
        // A port on another machine is no device to wait for here.
        {"socket://127.0.0.1:1", "socket://127.0.0.1:1", PortPresence::State::Ready},
        {"COM4", "rfc2217://bench-pi:4001", PortPresence::State::Ready},
    };
    // A dangling link is Absent like a missing path. A link to a live node keeps the link path
    // rather than its target. com3 in lower case finds the COM3 entry. An empty name is Absent
    // with an empty device, and URLs are Ready without any check.
    for (const auto& row : rows) {
        const PortPresence presence = discovery.Probe(row.name, map);
        EXPECT_EQ(presence.device, row.device) << row.name;
        EXPECT_EQ(presence.state, row.state) << row.name;
    }
    // An unmapped COMn maps to ttyS of n-1, so COM6 gives 6 - 1 = 5, /dev/ttyS5. Only the device
    // is checked, since that node may not exist here.
    EXPECT_EQ(discovery.Probe("COM6", {}).device, "/dev/ttyS5");
}

TEST_F(PortPresenceTest, ANodeThisUserMayNotOpenIsRefused)
{
    const fs::path node = folder_ / "ttyUSB0";
    // A one-byte regular file stands at the node's path; the outcome here turns on its permissions
    // and the folder's.
    std::ofstream(node).put('x');
    // Owner read and write only, so the Nobody user has no right to the node.
    fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write);
    // Group and others may pass through the folder, so the refusal comes from the node's own bits.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Without root no child runs, so the test user loses its own rights too.
    if (::geteuid() != 0)
        fs::permissions(node, fs::perms::none);
    EXPECT_EQ(ProbeAsUser(node.string()), PortPresence::State::Refused);
    // A folder on the way that the user may not enter hides the node as well.
    fs::permissions(folder_, fs::perms::owner_all);
    if (::geteuid() != 0)
        fs::permissions(folder_, fs::perms::none);
    EXPECT_EQ(ProbeAsUser(node.string()), PortPresence::State::Refused);
}

// The hint for a COMn whose built-in port has no hardware: the USB adapters that are
// there, by their by-id paths and names, and how to use one.
struct HintCase {
    const char* name;
    std::string port;    // as the user gave it
    const char* device;  // what it opened, in the tree; "" for the name itself
    bool mapped;
    std::vector<std::string> present;  // the tree's devices kept, by name; empty: all
    std::size_t copies;                // the adapters repeated so often
    std::vector<std::string> has;      // texts the hint holds
    bool none;                         // no hint at all
};

void PrintTo(const HintCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterHintOnTree : public testing::TestWithParam<HintCase> {};

TEST_P(AdapterHintOnTree, NamesTheAdaptersThatAreThere)
{
    PortFixtureTree tree;
    const HintCase& c = GetParam();
    std::vector<DiscoveredPort> present;
    // The listing is repeated copies times so that a case can offer more adapters than the hint
    // names.
    for (std::size_t copy = 0; copy < c.copies; ++copy)
        for (const DiscoveredPort& port : PortDiscovery(tree.Roots()).List())
            if (c.present.empty() || std::find(c.present.begin(), c.present.end(),
                                               fs::path(port.device).filename().string()) != c.present.end())
                present.push_back(port);
    serial::OpenFailure failure;
    failure.result = serial::OpenResult::OpenFailed;
    failure.name = c.port;
    // An empty device means the failure opened the name itself, as for a path the user gave.
    failure.device = *c.device ? tree.Dev(c.device) : c.port;
    failure.error = EIO;
    failure.mapped = c.mapped;
    const std::string hint = serial::AdapterHint(failure, present);
    // The hint must be empty exactly in the cases marked none; it is streamed on failure.
    EXPECT_EQ(hint.empty(), c.none) << hint;
    for (const std::string& text : c.has)
        EXPECT_NE(hint.find(text), std::string::npos) << "'" << text << "' missing from: " << hint;
    if (!c.none) {
        // The full message must contain the hint unchanged.
        EXPECT_NE(serial::DescribeOpenFailure(failure, present).find(hint), std::string::npos);
    }
}

// Only the part after the tree's /dev is given, and find still matches it inside the full path.
const std::string FtdiById = "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// OneAdapter keeps ttyUSB0 and the built-in ttyS2 and expects only the adapter named. AtMostFive
// offers 3 adapters × 3 copies = 9, so five are named and 9 - 5 = 4 are left as more. No hint is
// expected when the built-in port is listed, the name was mapped, a device path was given, or only
// built-in ports are present.
INSTANTIATE_TEST_SUITE_P(
    Tree, AdapterHintOnTree,
    testing::Values(HintCase{"OneAdapterIsNamedWithItsMapping",
                             "COM2",
                             "ttyS1",
                             false,
                             {"ttyUSB0", "ttyS2"},
                             1,
                             {"COM2 is ", "no serial hardware", FtdiById + " (FTDI FT232R USB UART)",
                              "pick it in the port selector", "COM2=", "[Ports]"},
                             false},
                    HintCase{"SeveralAdaptersAreAllNamed",
                             "COM2",
                             "ttyS1",
                             false,
                             {},
                             1,
                             {"(FTDI FT232R USB UART)", "(Silicon Labs CP2102 USB to UART Bridge Controller)",
                              "(Microchip Technology Inc. CDC RS-232 Emulation Demo)", "--list-ports"},
                             false},
                    HintCase{"AtMostFiveAreNamed",
                             "COM2",
                             "ttyS1",
                             false,
                             {"ttyUSB0", "ttyUSB1", "ttyACM0"},
                             3,
                             {"and 4 more", "--list-ports"},
                             false},
                    HintCase{"BuiltInPortThereGivesNone", "COM3", "ttyS2", false, {}, 1, {}, true},
                    HintCase{"MappedPortGivesNone", "COM2", "ttyS1", true, {}, 1, {}, true},
                    HintCase{"DevicePathGivesNone", "/dev/ttyUSB7", "", false, {}, 1, {}, true},
                    HintCase{"NoAdapterGivesNone", "COM2", "ttyS1", false, {"ttyS2", "ttyS10"}, 1, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The hint for a device path with nothing at it: the USB adapters that are there by
// their device paths, at most five, or that there is none and where to look.
struct MissingCase {
    const char* name;
    std::string port;                  // as the user gave it
    std::string device;                // what it opened
    bool mapped;                       // a [Ports] entry named it
    std::vector<std::string> present;  // the tree's devices kept, by name
    std::size_t copies;                // the kept devices repeated so often
    std::string hint;                  // the whole hint, with {dev} for the tree's /dev
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Replaces every {dev} with the tree's prefix, 5 being the length of {dev}. Each search starts
// again at the front, so dev itself must not contain {dev}.
std::string WithDev(std::string text, const std::string& dev)
{
    for (std::size_t at; (at = text.find("{dev}")) != std::string::npos;)
        text.replace(at, 5, dev);
    return text;
}

class MissingDeviceOnTree : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingDeviceOnTree, SaysSoAndNamesTheAdapters)
{
    const PortFixtureTree tree;
    const MissingCase& c = GetParam();
    std::vector<DiscoveredPort> present;
    // Unlike the adapter hint test, an empty present list keeps nothing here.
    for (std::size_t copy = 0; copy < c.copies; ++copy)
        for (const DiscoveredPort& port : PortDiscovery(tree.Roots()).List())
            if (std::find(c.present.begin(), c.present.end(), fs::path(port.device).filename().string()) !=
                c.present.end())
                present.push_back(port);
    serial::OpenFailure failure;
    failure.result = serial::OpenResult::OpenFailed;
    failure.name = c.port;
    failure.device = c.device;
    failure.error = ENOENT;
    failure.mapped = c.mapped;
    // Dev("") gives the prefix that a bare device name is appended to, matching how the constants
    // write {dev}ttyUSB0.
    const std::string hint = WithDev(c.hint, tree.Dev(""));
    // The message names the device alone when it equals the name, and otherwise the device
    // followed by the name in parentheses. For example, COM2 opened as /dev/ttyUSB7 shows
    // /dev/ttyUSB7 (COM2).
    const std::string device = c.device == c.port ? c.port : c.device + " (" + c.port + ")";
    // The whole message is compared, so wording, punctuation and order are all fixed.
    EXPECT_EQ(serial::DescribeOpenFailure(failure, present),
              "Cannot open serial port " + device + ": No such file or directory." + hint);
}

const std::string FtdiAtDev = "{dev}ttyUSB0 (FTDI FT232R USB UART)";
const std::string Cp2102AtDev = "{dev}ttyUSB1 (Silicon Labs CP2102 USB to UART Bridge Controller)";
const std::string AcmAtDev = "{dev}ttyACM0 (Microchip Technology Inc. CDC RS-232 Emulation Demo)";
const std::string NoneThere =
    ", and no USB serial adapter is present: plug it in, or see downloader-cli --list-ports for the serial "
    "devices there are.";

// Adapters come in the listing's natural order and built-in ttyS ports are left out; a single
// adapter is worded in the singular. AtMostFive offers 3 adapters 3 times, 9 in all, so the first
// five are named in list order, followed by "and 4 more". A mapped name says where it is mapped.
// An unmapped COM name whose device differs gets the mapping advice instead.
INSTANTIATE_TEST_SUITE_P(
    Tree, MissingDeviceOnTree,
    testing::Values(
        MissingCase{"OneAdapterByItsPath",
                    "/dev/ttyUSB7",
                    "/dev/ttyUSB7",
                    false,
                    {"ttyUSB0", "ttyS2"},
                    1,
                    " Nothing is at that path; the USB serial adapter present is " + FtdiAtDev + "."},
        MissingCase{"SeveralAdaptersInOrder",
                    "/dev/ttyUSB7",
                    "/dev/ttyUSB7",
                    false,
                    {"ttyACM0", "ttyS2", "ttyUSB0", "ttyUSB1"},
                    1,
                    " Nothing is at that path; the USB serial adapters present are " + AcmAtDev + "; " +
                        FtdiAtDev + "; " + Cp2102AtDev + ". downloader-cli --list-ports tells them apart."},
        MissingCase{"AtMostFive",
                    "/dev/serial/by-id/usb-gone",
                    "/dev/serial/by-id/usb-gone",
                    false,
                    {"ttyACM0", "ttyUSB0", "ttyUSB1"},
                    3,
                    " Nothing is at that path; the USB serial adapters present are " + AcmAtDev + "; " +
                        FtdiAtDev + "; " + Cp2102AtDev + "; " + AcmAtDev + "; " + FtdiAtDev +
                        "; and 4 more. downloader-cli --list-ports tells them apart."},
        MissingCase{"BuiltInPortsAreNoAdapters",
                    "/dev/ttyUSB7",
                    "/dev/ttyUSB7",
                    false,
                    {"ttyS2", "ttyS10"},
                    1,
                    " Nothing is at that path" + NoneThere},
        MissingCase{"NothingPresent",
                    "/dev/ttyACM3",
                    "/dev/ttyACM3",
                    false,
                    {},
                    1,
                    " Nothing is at that path" + NoneThere},
        MissingCase{"MappedNameSaysWhereItIsMapped",
                    "COM2",
                    "/dev/ttyUSB7",
                    true,
                    {"ttyUSB1"},
                    1,
                    " Nothing is at that path, to which the [Ports] section of Loader.INI maps COM2; the USB "
                    "serial adapter present is " +
                        Cp2102AtDev + "."},
        MissingCase{"UnmappedComNameKeepsItsOwnHint",
                    "COM2",
                    "/dev/ttyS1",
                    false,
                    {},
                    1,
                    " Map COM2 to the adapter's device in the [Ports] section of Loader.INI, for example "
                    "COM2=/dev/ttyUSB0."}),
    [](const auto& info) { return std::string(info.param.name); });

// The hint for a port in use: the holders --list-ports finds, named by process id and
// program, those with a lock on the device when there are any.
struct HolderHintCase {
    const char* name;
    const char* tty;  // the tree's device whose holders are found; nullptr: `holders`
    std::vector<PortHolder> holders;
    std::string hint;
};

void PrintTo(const HolderHintCase& c, std::ostream* os)
{
    *os << c.name;
}

class HolderHintOnTree : public testing::TestWithParam<HolderHintCase> {};

TEST_P(HolderHintOnTree, NamesWhoHoldsThePort)
{
    const PortFixtureTree tree;
    const HolderHintCase& c = GetParam();
    // A case with a tty takes the holders the discovery finds in the tree; nullptr takes the
    // case's own list as given.
    const std::vector<PortHolder> holders =
        c.tty ? PortDiscovery(tree.Roots()).Holders(tree.Dev(c.tty)) : c.holders;
    serial::OpenFailure failure;
    failure.result = serial::OpenResult::OpenFailed;
    // Name and device are the same, so the message shows the path only once.
    failure.name = failure.device = "/dev/ttyUSB1";
    // EWOULDBLOCK is the error that brings the in-use wording.
    failure.error = EWOULDBLOCK;
    // No adapters are passed, only the holders.
    EXPECT_EQ(serial::DescribeOpenFailure(failure, {}, holders),
              "Cannot open serial port /dev/ttyUSB1: it is in use." + c.hint);
}

const std::string CloseIt = " Close that program, then try again.";
const std::string NoneNamed =
    " Another program holds the port (ModemManager included); close it, or keep ModemManager away from the "
    "port with a udev rule.";

// When a Lock entry exists, only that process is named, once even though it also has Open, and
// other openers are dropped. Without one, each pid appears once in numeric order: 9, 12, 30, where
// text order would put 12 first. An empty program leaves out the parentheses, and several holders
// take the plural close wording. This process's own pid, and a lock of pid 0 with no program, name
// nobody.
INSTANTIATE_TEST_SUITE_P(
    Tree, HolderHintOnTree,
    testing::Values(
        HolderHintCase{
            "FlockOfAProcess", "ttyUSB1", {}, " It is held by PID 4242 (downloader-cli)." + CloseIt},
        HolderHintCase{
            "LockFileOfALiveProcess", "ttyACM0", {}, " It is held by PID 5151 (minicom)." + CloseIt},
        HolderHintCase{
            "OpenDescriptorOfAProcess", "ttyS2", {}, " It is held by PID 6161 (screen)." + CloseIt},
        HolderHintCase{"WaiterAndStaleLockFileNameNobody", "ttyUSB0", {}, NoneNamed},
        HolderHintCase{"TheLockHolderAloneWhenThereIsOne",
                       nullptr,
                       {{Evidence::Open, 300, "tail"},
                        {Evidence::Lock, 200, "picocom"},
                        {Evidence::Open, 200, "picocom"}},
                       " It is held by PID 200 (picocom)." + CloseIt},
        HolderHintCase{
            "SeveralEachOnceLowestFirst",
            nullptr,
            {{Evidence::Open, 30, "screen"},
             {Evidence::LockFile, 9, ""},
             {Evidence::Open, 12, "cat"},
             {Evidence::Open, 9, ""}},
            " It is held by PID 9, PID 12 (cat) and PID 30 (screen). Close those programs, then try "
            "again."},
        HolderHintCase{
            "ModemManagerIsToldHowToKeepAway",
            nullptr,
            {{Evidence::Open, 812, "ModemManager"}},
            " It is held by PID 812 (ModemManager)." + CloseIt +
                " ModemManager lets go once it has probed a new adapter; a udev rule keeps it away "
                "for good."},
        HolderHintCase{"ThisProcesssOwnDescriptorIsNoHolder",
                       nullptr,
                       {{Evidence::Open, static_cast<long>(::getpid()), "serial_tests"}},
                       NoneNamed},
        HolderHintCase{"ALockOfNoKnownProcess", nullptr, {{Evidence::Lock, 0, ""}}, NoneNamed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serial_test
