// The port name that reaches the open call: [Ports] entries, the ttyS default for
// the selector's names, and any other text unchanged.
#include "serial/PortNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace serial_test {
namespace {

struct NameCase {
    const char* name;
    const char* portName;
    const char* device;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, MapsToItsDevice)
{
    serial::PortMap map;
    map.Assign("COM1", "/dev/ttyUSB0");
    map.Assign("com2", "/dev/ttyACM0");
    EXPECT_EQ(map.DevicePath(GetParam().portName), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Names, PortNameTest,
                         testing::Values(NameCase{"MappedCom1", "COM1", "/dev/ttyUSB0"},
                                         NameCase{"MappedWithoutCase", "com1", "/dev/ttyUSB0"},
                                         NameCase{"EntryNamedWithoutCase", "COM2", "/dev/ttyACM0"},
                                         NameCase{"UnmappedCom3", "COM3", "/dev/ttyS2"},
                                         NameCase{"UnmappedCom6", "COM6", "/dev/ttyS5"},
                                         NameCase{"UnmappedWithoutCase", "com4", "/dev/ttyS3"},
                                         NameCase{"BeyondTheSelector", "COM7", "COM7"},
                                         NameCase{"TypedPath", "/dev/ttyACM1", "/dev/ttyACM1"},
                                         NameCase{"OtherText", "my port", "my port"},
                                         NameCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortNameTest, WithoutEntriesCom1IsTheFirstBuiltInPort)
{
    EXPECT_EQ(serial::PortMap{}.DevicePath("COM1"), "/dev/ttyS0");
}

}  // namespace
}  // namespace serial_test
