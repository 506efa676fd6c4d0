// The choice of port for a name: a device, or a network port for a name that begins
// rfc2217:// or socket:// in any case, given or as the value of its [Ports] entry; and
// the one port that the window and the command line hold, taking that choice anew at
// each opening.
#include "serial/PortKinds.h"
#include "serial/ComPort.h"
#include "serial/network/NetworkPort.h"
#include "tests/serial/FaultyPlatform.h"
#include "tests/serial/ScriptedPeer.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace serial_test {
namespace {

using serial::OpenResult;
using serial::PortKind;

struct KindCase {
    const char* name;
    const char* portName;
    PortKind kind;
    const char* opensAs;  // the name the chosen port is opened by
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// The entries of a Loader.INI with a board behind ser2net.
serial::PortMap LabMap()
{
    serial::PortMap map;
    map.Assign("COM1", "/dev/ttyUSB0");
    map.Assign("COM3", "rfc2217://lab-pi:4001");
    map.Assign("COM4", "Socket://10.0.0.9:4002");
    return map;
}

class PortKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(PortKindTest, NameChoosesItsPort)
{
    const KindCase& row = GetParam();
    const serial::PortMap map = LabMap();
    EXPECT_EQ(serial::PortKindOf(row.portName, map), row.kind);

    FaultyPlatform platform;
    const serial::ChosenPort chosen = serial::PortFor(row.portName, map, platform);
    EXPECT_EQ(chosen.kind, row.kind);
    EXPECT_EQ(chosen.name, row.opensAs);
    ASSERT_NE(chosen.port, nullptr);
    const bool network = dynamic_cast<const serial::NetworkPort*>(chosen.port.get()) != nullptr;
    EXPECT_EQ(network, row.kind != PortKind::Device);
    EXPECT_FALSE(chosen.port->HoldsPort());
    EXPECT_TRUE(platform.Calls().empty()) << "choosing a port opened something";
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortKindTest,
    testing::Values(
        KindCase{"ComName", "COM2", PortKind::Device, "COM2"},
        KindCase{"MappedComName", "COM1", PortKind::Device, "COM1"},
        KindCase{"DevicePath", "/dev/ttyACM0", PortKind::Device, "/dev/ttyACM0"},
        KindCase{"Rfc2217", "rfc2217://10.0.0.5:4001", PortKind::Rfc2217, "rfc2217://10.0.0.5:4001"},
        KindCase{"Rfc2217InCapitals", "RFC2217://host:4001", PortKind::Rfc2217, "RFC2217://host:4001"},
        KindCase{"Socket", "socket://[::1]:4001", PortKind::Socket, "socket://[::1]:4001"},
        KindCase{"SocketInMixedCase", "SoCkEt://host:7", PortKind::Socket, "SoCkEt://host:7"},
        KindCase{"ComMappedToRfc2217", "COM3", PortKind::Rfc2217, "rfc2217://lab-pi:4001"},
        KindCase{"ComMappedToSocketWithoutCase", "com4", PortKind::Socket, "Socket://10.0.0.9:4002"},
        KindCase{"SchemeWithoutSlashes", "socket:host:7", PortKind::Device, "socket:host:7"},
        KindCase{"SchemeInsideAPath", "/dev/rfc2217://x:1", PortKind::Device, "/dev/rfc2217://x:1"},
        KindCase{"Empty", "", PortKind::Device, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeldPort, EachOpeningTakesThePortOfItsName)
{
    test_support::PseudoTerminal pty;
    ScriptedPeer peer;
    FaultyPlatform platform;
    serial::ComPort port(platform);

    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened) << port.OpenFailureDetail();
    EXPECT_EQ(platform.OpenDescriptors(), 1);
    ASSERT_EQ(port.OpenCom(peer.Name("socket")), OpenResult::Opened) << port.OpenFailureDetail();
    EXPECT_EQ(platform.OpenDescriptors(), 0) << "the device stayed held behind the network port";
    EXPECT_TRUE(port.HoldsPort());
    platform.ClearRecord();
    port.WriteCom(std::vector<std::uint8_t>{0xEA});
    EXPECT_TRUE(peer.WaitForData(1, std::chrono::seconds{1}));
    EXPECT_TRUE(platform.Calls().empty()) << "a network port's bytes went to the device";

    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened) << port.OpenFailureDetail();
    EXPECT_NE(peer.WaitForEnd(std::chrono::seconds{1}), ScriptedPeer::ClientEnd::None)
        << "the network port stayed connected";
    EXPECT_EQ(platform.OpenDescriptors(), 1);
    port.CloseCom();
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(platform.OpenDescriptors(), 0);
}

}  // namespace
}  // namespace serial_test
