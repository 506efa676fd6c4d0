// The port of a run without -p on fixture trees: the saved one, the lone USB adapter,
// or a refusal with the listing; and the kernel's console, opened only when -p names it.
#include "cli/ports/PortChoice.h"

#include "cli/ports/PortListing.h"
#include "tests/cli/process/CliProcess.h"
#include "tests/serial/PortFixtureTree.h"
#include "tests/support/PseudoTerminal.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The settings as the command line reads them from `ini`; no file at all when empty.
LoaderSettings SettingsOf(const std::string& ini)
{
    const testing::TempFolder folder;
    const fs::path path = folder.Path() / "Loader.INI";
    if (!ini.empty())
        std::ofstream(path, std::ios::binary) << ini;
    std::ostringstream err;
    return ReadLoaderSettings(path.string(), err);
}

// The --list-ports line of each of the tree's devices named, in this order.
std::string ListingOf(const serial_test::PortFixtureTree& tree, const std::vector<std::string>& names)
{
    const std::vector<serial::DiscoveredPort> present = serial::PortDiscovery(tree.Roots()).List();
    std::string lines;
    for (const std::string& name : names) {
        const auto port = std::find_if(present.begin(), present.end(), [&](const serial::DiscoveredPort& p) {
            return p.device == tree.Dev(name);
        });
        lines += port == present.end() ? "<" + name + " not listed>\n" : PortListingLine(*port) + "\n";
    }
    return lines;
}

struct ChoiceCase {
    const char* name;
    std::string ini;                     // Loader.INI; none when empty
    std::vector<std::string> ports;      // -p
    std::vector<std::string> unplugged;  // the tree's devices taken away
    std::string port;                    // the port taken; a tree device as {dev}NAME; empty: none
    std::string notice;                  // with {dev} for the tree's /dev/
    std::vector<std::string> listed;     // with a refusal: the tree's devices listed after its line
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string WithDev(std::string text, const std::string& dev)
{
    for (std::size_t at; (at = text.find("{dev}")) != std::string::npos;)
        text.replace(at, 5, dev);
    return text;
}

class PortChoiceOnTree : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortChoiceOnTree, TakesThisPort)
{
    const ChoiceCase& c = GetParam();
    const serial_test::PortFixtureTree tree;
    for (const std::string& name : c.unplugged)
        tree.Unplug(name);
    CommandLine line;
    line.ports = c.ports;
    const PortChoice choice = ChoosePort(line, SettingsOf(c.ini), serial::PortDiscovery(tree.Roots()));

    const std::string dev = tree.Dev("");
    EXPECT_EQ(choice.port, WithDev(c.port, dev));
    EXPECT_EQ(choice.notice, WithDev(c.notice, dev));
    if (c.port.empty()) {
        EXPECT_EQ(choice.refusal, std::string(NoPortChosenText) + "\n" + ListingOf(tree, c.listed));
        EXPECT_EQ(choice.code, ExitUsage);
    } else {
        EXPECT_EQ(choice.refusal, "");
        EXPECT_EQ(choice.code, ExitWritten);
    }
}

const std::vector<std::string> AllButTheFtdi{"ttyUSB1", "ttyACM0"};
const std::vector<std::string> EveryAdapter{"ttyUSB0", "ttyUSB1", "ttyACM0"};

INSTANTIATE_TEST_SUITE_P(
    Tree, PortChoiceOnTree,
    ::testing::Values(
        ChoiceCase{"NoSettingsAndOneAdapterTakesIt",
                   "",
                   {},
                   AllButTheFtdi,
                   "{dev}ttyUSB0",
                   "No port given: using {dev}ttyUSB0 (FTDI FT232R USB UART, serial A50285BI)",
                   {}},
        ChoiceCase{"AnAdapterWithoutSerialIsNamedWithout",
                   "",
                   {},
                   {"ttyUSB0", "ttyUSB1"},
                   "{dev}ttyACM0",
                   "No port given: using {dev}ttyACM0 (Microchip Technology Inc. CDC RS-232 Emulation Demo)",
                   {}},
        ChoiceCase{"SettingsWithoutAPortAreNoSavedPort",
                   "[Setup]\r\nPort=\r\n[Ports]\r\nCOM1=/dev/ttyUSB3\r\n",
                   {},
                   AllButTheFtdi,
                   "{dev}ttyUSB0",
                   "No port given: using {dev}ttyUSB0 (FTDI FT232R USB UART, serial A50285BI)",
                   {}},
        ChoiceCase{"TwoAdaptersAreRefusedWithTheListing",
                   "",
                   {},
                   {"ttyACM0"},
                   "",
                   "",
                   {"ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1"}},
        ChoiceCase{"NoAdapterIsRefusedWithTheListing", "", {}, EveryAdapter, "", "", {"ttyS2", "ttyS10"}},
        ChoiceCase{"NoDeviceIsTheLineAlone",
                   "",
                   {},
                   {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS2", "ttyS10"},
                   "",
                   "",
                   {}},
        ChoiceCase{"TheSavedPortComesFirst", "[Setup]\r\nPort=COM4\r\n", {}, AllButTheFtdi, "COM4", "", {}},
        ChoiceCase{"ASavedPortWithNoAdapterAtAll",
                   "[Setup]\r\nPort=/dev/ttyACM5\r\n",
                   {},
                   EveryAdapter,
                   "/dev/ttyACM5",
                   "",
                   {}},
        ChoiceCase{"ThePortOptionComesBeforeAll",
                   "[Setup]\r\nPort=COM4\r\n",
                   {"/dev/ttyUSB9"},
                   AllButTheFtdi,
                   "/dev/ttyUSB9",
                   "",
                   {}},
        ChoiceCase{"ThePortOptionWithSeveralAdapters", "", {"COM2"}, {}, "COM2", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A descriptor string with a line break cannot forge a line of its own.
TEST(PortChoiceOnTree, TheNoticeIsOneLine)
{
    const serial_test::PortFixtureTree tree;
    for (const std::string& name : AllButTheFtdi)
        tree.Unplug(name);
    const fs::path product =
        fs::canonical(fs::path(tree.Roots().sysfs) / "class/tty/ttyUSB0/device").parent_path().parent_path() /
        "product";
    std::ofstream(product, std::ios::binary) << "FT232R\nFile Written Correctly.\n";
    const PortChoice choice = ChoosePort(CommandLine{}, SettingsOf(""), serial::PortDiscovery(tree.Roots()));
    EXPECT_EQ(choice.notice, "No port given: using " + tree.Dev("ttyUSB0") +
                                 " (FTDI FT232R\\x0aFile Written Correctly., serial A50285BI)");
}

struct ConsoleCase {
    const char* name;
    std::string port;  // the run's port name; {dev} for the device root
    bool named;        // -p gave it
    std::vector<std::pair<std::string, std::string>> mapped;  // [Ports]
    bool treeDev;         // the device root is the tree's /dev, else /dev itself
    std::string active;   // the tree's /sys/class/tty/console/active
    std::string problem;  // empty: it is opened
};

void PrintTo(const ConsoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleRefusal : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleRefusal, KeepsTheConsoleUnlessPNamesIt)
{
    const ConsoleCase& c = GetParam();
    const serial_test::PortFixtureTree tree;
    tree.Consoles(c.active, std::nullopt);
    serial::SystemRoots roots = tree.Roots();
    // COM1 to COM6 map to /dev/ttyS0 to ttyS5 whatever the roots: the tree's consoles
    // are looked up there for them.
    if (!c.treeDev)
        roots.dev = "/dev";
    const std::string dev = c.treeDev ? tree.Dev("") : "/dev/";
    serial::PortMap map;
    for (const auto& [name, device] : c.mapped)
        map.Assign(name, WithDev(device, dev));
    EXPECT_EQ(ConsoleProblem(WithDev(c.port, dev), c.named, map, serial::PortDiscovery(roots)),
              WithDev(c.problem, dev));
}

const std::string ComOneRefused = "COM1 is /dev/ttyS0, the kernel's console, and is not opened unless -p "
                                  "names it: if the board is really on it, give -p /dev/ttyS0.";
const std::string ById = "{dev}serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

INSTANTIATE_TEST_SUITE_P(
    Tree, ConsoleRefusal,
    ::testing::Values(
        ConsoleCase{
            "SavedComOneByItsDefaultMapping", "COM1", false, {}, false, "tty0 ttyS0\n", ComOneRefused},
        ConsoleCase{"ComOneNamedWithP",
                    "com1",
                    true,
                    {},
                    false,
                    "ttyS0\n",
                    "com1 is /dev/ttyS0, the kernel's console, and is not opened unless -p names it: if the "
                    "board is really on it, give -p /dev/ttyS0."},
        ConsoleCase{
            "SavedDevicePath",
            "/dev/ttyS0",
            false,
            {},
            false,
            "ttyS0\n",
            "/dev/ttyS0 is the kernel's console and is not opened unless -p names it: if the board is "
            "really on it, give -p /dev/ttyS0."},
        ConsoleCase{"ComNameMappedInPorts",
                    "COM3",
                    true,
                    {{"COM3", "/dev/ttyS0"}},
                    false,
                    "ttyS0\n",
                    "COM3 is /dev/ttyS0, the kernel's console, and is not opened unless -p names it: if the "
                    "board is really on it, give -p /dev/ttyS0."},
        ConsoleCase{"DevicePathNamedWithPIsOpened", "/dev/ttyS0", true, {}, false, "tty0 ttyS0\n", ""},
        ConsoleCase{"AnotherBuiltInPortIsOpened", "COM2", false, {}, false, "ttyS0\n", ""},
        ConsoleCase{"ComOneIsOpenedWhenNoConsoleIsSerial", "COM1", false, {}, false, "tty0\n", ""},
        ConsoleCase{"ALinkToTheConsoleIsTheConsole",
                    "COM3",
                    false,
                    {{"COM3", ById}},
                    true,
                    "ttyUSB0\n",
                    "COM3 is " + ById +
                        ", the kernel's console, and is not opened unless -p names it: if the "
                        "board is really on it, give -p " +
                        ById + "."},
        ConsoleCase{"ALinkNamedWithPIsOpened", ById, true, {}, true, "ttyUSB0\n", ""},
        ConsoleCase{"ALinkToAnotherAdapterIsOpened", "COM3", false, {{"COM3", ById}}, true, "ttyUSB1\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal as the kernel's console (the tree's ttyS0 links to it): every
// spelling of its path and every link, saved or mapped, is the console; -p with a
// device path opens it.
struct SpellingCase {
    const char* name;
    std::string port;    // the run's port name: {pts} for the terminal's path, {link} for a link to it
    bool named;          // -p gave it
    std::string mapped;  // COM3's device in [Ports]; none when empty
    std::string device;  // the device named in the refusal; empty: it is opened
};

void PrintTo(const SpellingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ConsoleSpelling, IsKnownByItsDeviceNumber)
{
    const SpellingCase& c = GetParam();
    const serial_test::PortFixtureTree tree;
    const test_support::PseudoTerminal console;
    const testing::TempFolder folder;
    tree.Consoles("ttyS0\n", std::nullopt);
    fs::remove(tree.Dev("ttyS0"));
    fs::create_symlink(console.SlavePath(), tree.Dev("ttyS0"));
    const std::string link = (folder.Path() / "board").string();
    fs::create_symlink(console.SlavePath(), link);
    const auto spelt = [&](std::string text) {
        for (const auto& [key, value] : {std::pair{std::string("{pts}"), console.SlavePath().substr(4)},
                                         std::pair{std::string("{link}"), link}})
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    };
    serial::PortMap map;
    if (!c.mapped.empty())
        map.Assign("COM3", spelt(c.mapped));
    const std::string port = spelt(c.port);
    const std::string device = spelt(c.device);
    std::string expected;
    if (!device.empty())
        expected = (port == device ? device + " is the kernel's console"
                                   : port + " is " + device + ", the kernel's console,") +
                   " and is not opened unless -p names it: if the board is really on it, give -p " + device +
                   ".";
    EXPECT_EQ(ConsoleProblem(port, c.named, map, serial::PortDiscovery(tree.Roots())), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pty, ConsoleSpelling,
    ::testing::Values(SpellingCase{"SavedPath", "/dev{pts}", false, "", "/dev{pts}"},
                      SpellingCase{"SavedWithADoubleSlash", "/dev/{pts}", false, "", "/dev/{pts}"},
                      SpellingCase{"SavedWithDotDot", "/dev/../dev{pts}", false, "", "/dev/../dev{pts}"},
                      SpellingCase{"SavedLink", "{link}", false, "", "{link}"},
                      SpellingCase{"ComMappedToADoubleSlash", "COM3", true, "/dev/{pts}", "/dev/{pts}"},
                      SpellingCase{"ComMappedToALink", "COM3", false, "{link}", "{link}"},
                      SpellingCase{"DoubleSlashNamedWithPIsOpened", "/dev/{pts}", true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// This machine's /sys/class/tty made again in `folder` without its USB adapters, for
// a run that must find none: each entry the same link into the machine's sysfs.
test_support::BindMount TtyClassWithoutUsb(const fs::path& folder,
                                           const std::vector<serial::DiscoveredPort>& present)
{
    const fs::path tty = folder / "tty";
    fs::create_directory(tty);
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/tty")) {
        const bool usb = std::any_of(present.begin(), present.end(), [&](const serial::DiscoveredPort& p) {
            return p.usb.has_value() && fs::path(p.device).filename() == entry.path().filename();
        });
        if (!usb && entry.is_symlink())
            fs::create_symlink(fs::read_symlink(entry.path()), tty / entry.path().filename());
    }
    return {tty.string(), "/sys/class/tty"};
}

// downloader-cli itself on this machine: without -p and Loader.INI it names no port
// when no USB adapter is there (the machine's own hidden from it), and a saved console
// is refused before any open, in a single run as for a station's board.
TEST(PortChoiceProcess, NoPortAndNoSettingsIsRefusedWithTheListing)
{
    std::vector<serial::DiscoveredPort> present = serial::PortDiscovery().List();
    const testing::TempFolder folder;
    const test_support::BindMount withoutUsb = TtyClassWithoutUsb(folder.Path(), present);
    std::erase_if(present, [](const serial::DiscoveredPort& p) { return p.usb.has_value(); });
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3});
    testing::CliProcess program(folder.Path(), "", {folder.Write("image.hex", hex)}, false, {}, {withoutUsb});
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, ExitUsage) << program.Status();
    std::string expected = std::string(NoPortChosenText) + "\n";
    for (const serial::DiscoveredPort& port : present)
        expected += PortListingLine(port) + "\n";
    EXPECT_EQ(program.Status(), expected);
    EXPECT_EQ(program.Output(), "");
}

// The kernel's console is, as far as the run can tell, a pseudo-terminal's slave: the
// one that /sys/class/tty/console/active names in the run's own mount namespace.
TEST(PortChoiceProcess, ASavedConsoleIsRefusedInEveryRun)
{
    const test_support::PseudoTerminal line;
    const testing::TempFolder consoles;
    const std::string console = line.SlavePath();
    const test_support::BindMount active{consoles.Write("active", console.substr(5) + "\n"),
                                         "/sys/class/tty/console/active"};
    const std::string ini = "[Setup]\r\nPort=" + console + "\r\n";
    const std::string refusal = "downloader-cli: " + console +
                                " is the kernel's console and is not opened unless -p names it: if the "
                                "board is really on it, give -p " +
                                console + ".\n";
    for (const bool station : {false, true}) {
        SCOPED_TRACE(station ? "station" : "single run");
        const testing::TempFolder folder;
        std::vector<std::string> args{"--search-timeout", "1"};
        if (station)
            args.push_back("--repeat");
        args.push_back(folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3})));
        testing::CliProcess program(folder.Path(), ini, args, true, {}, {active});
        program.CloseInput();  // a station ends after its first board
        const std::optional<int> code = program.Wait(60s);
        ASSERT_TRUE(code.has_value()) << program.Status();
        EXPECT_EQ(*code, ExitPortNotOpened) << program.Status();
        EXPECT_TRUE(testing::InOrder(program.Status(), {"Open port ERROR.\n", refusal}));
        EXPECT_EQ(program.Status().find("Press RESET"), std::string::npos) << program.Status();
    }
}

}  // namespace
}  // namespace cli
