// The lines of --list-ports: the fields and their order, quoting, holders once each,
// the listing of a fixture tree, and the note on standard error when nothing is found.
#include "cli/ports/PortListing.h"

#include "tests/serial/PortFixtureTree.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

using serial::DiscoveredPort;
using serial::PortHolder;
using serial::UsbDetails;
using Evidence = PortHolder::Evidence;

struct LineCase {
    const char* name;
    DiscoveredPort port;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListingLine : public testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, ReadsThus)
{
    EXPECT_EQ(PortListingLine(GetParam().port), GetParam().line);
}

const UsbDetails Ftdi{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};

INSTANTIATE_TEST_SUITE_P(
    Fields, ListingLine,
    testing::Values(
        LineCase{"BuiltInPortIsItsPathAlone", {"/dev/ttyS0", "", std::nullopt, {}}, "/dev/ttyS0"},
        LineCase{
            "UsbAdapterWithEveryFieldInOrder",
            {"/dev/ttyUSB0",
             "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
             Ftdi,
             {{Evidence::Lock, 4242, "minicom"}}},
            "/dev/ttyUSB0 usb=0403:6001 manufacturer=FTDI product=\"FT232R USB UART\" serial=A50285BI "
            "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 held-by=4242(minicom)"},
        LineCase{"EmptyFieldsAreLeftOut",
                 {"/dev/ttyACM0", "", UsbDetails{"04d8", "000a", "", "Demo", ""}, {}},
                 "/dev/ttyACM0 usb=04d8:000a product=Demo"},
        LineCase{"QuotesBackslashesAndControlBytesEscaped",
                 {"/dev/ttyUSB3", "", UsbDetails{"1a86", "7523", "say \"hi\"", "a\\b\tc", "\x7f"}, {}},
                 "/dev/ttyUSB3 usb=1a86:7523 manufacturer=\"say \\\"hi\\\"\" product=\"a\\\\b\\x09c\" "
                 "serial=\"\\x7f\""},
        LineCase{"Utf8PassesAsItIs",
                 {"/dev/ttyUSB4", "", UsbDetails{"0403", "6015", "Müller", "FT230X", "1"}, {}},
                 "/dev/ttyUSB4 usb=0403:6015 manufacturer=\"Müller\" product=FT230X serial=1"},
        LineCase{"EachHolderOnceLowestIdFirst",
                 {"/dev/ttyS2",
                  "",
                  std::nullopt,
                  {{Evidence::Open, 6161, "screen"},
                   {Evidence::Lock, 4242, "downloader-cli"},
                   {Evidence::Lock, 6161, "screen"},
                   {Evidence::LockFile, 77, ""}}},
                 "/dev/ttyS2 held-by=77,4242(downloader-cli),6161(screen)"},
        LineCase{"LockOfAProcessTheSystemDoesNotName",
                 {"/dev/ttyS3", "", std::nullopt, {{Evidence::Lock, 0, ""}}},
                 "/dev/ttyS3 held-by=?"},
        LineCase{"ProgramNameWithABlank",
                 {"/dev/ttyS4", "", std::nullopt, {{Evidence::Open, 9, "tmux: server"}}},
                 "/dev/ttyS4 held-by=\"9(tmux: server)\""},
        LineCase{"WindowsNameAlone", {"COM3", "", std::nullopt, {}}, "COM3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListPorts, WritesALineForEachDeviceOfTheTree)
{
    const serial_test::PortFixtureTree tree;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ListPorts(serial::PortDiscovery(tree.Roots()), out, err), 0);
    const std::string byId = tree.Dev("serial/by-id/");
    EXPECT_EQ(out.str(),
              tree.Dev("ttyACM0") +
                  " usb=04d8:000a manufacturer=\"Microchip Technology Inc.\" "
                  "product=\"CDC RS-232 Emulation Demo\" by-id=" +
                  byId +
                  "usb-Microchip_Technology_Inc._CDC_RS-232_Emulation_Demo-if00 held-by=5151(minicom)\n" +
                  tree.Dev("ttyS2") + " held-by=6161(screen)\n" + tree.Dev("ttyS10") +
                  " held-by=8080(picocom)\n" + tree.Dev("ttyUSB0") +
                  " usb=0403:6001 manufacturer=FTDI product=\"FT232R USB UART\" serial=A50285BI "
                  "by-id=" +
                  byId + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n" + tree.Dev("ttyUSB1") +
                  " usb=10c4:ea60 manufacturer=\"Silicon Labs\" "
                  "product=\"CP2102 USB to UART Bridge Controller\" serial=0001 by-id=" +
                  byId +
                  "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0 "
                  "held-by=4242(downloader-cli)\n");
    EXPECT_EQ(err.str(), "");
}

TEST(ListPorts, NoDeviceIsSaidOnStandardErrorAndIsNoFailure)
{
    std::ostringstream out;
    std::ostringstream err;
    const serial::SystemRoots nowhere{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent/proc", {}};
    EXPECT_EQ(ListPorts(serial::PortDiscovery(nowhere), out, err), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "downloader-cli: " + std::string(NoPortFoundText) + "\n");
}

}  // namespace
}  // namespace cli
