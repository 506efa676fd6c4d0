// The name CreateFileA is given for each port name: only COM10 and above take the
// \\.\ prefix. Pure text, tested on every platform.
#include "serial/win32/DeviceName.h"

#include <gtest/gtest.h>

namespace windows_test {
namespace {

struct NameCase {
    const char* name;
    const char* port;
    const char* opened;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(CreateFileNameTest, GivesTheDeviceName)
{
    EXPECT_EQ(serial::CreateFileName(GetParam().port), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Names, CreateFileNameTest,
                         testing::Values(NameCase{"Com1", "COM1", "COM1"}, NameCase{"Com9", "COM9", "COM9"},
                                         NameCase{"Com10", "COM10", R"(\\.\COM10)"},
                                         NameCase{"Com256", "COM256", R"(\\.\COM256)"},
                                         NameCase{"LowerCase", "com12", R"(\\.\com12)"},
                                         NameCase{"LeadingZeroIsNoNumber", "COM01", "COM01"},
                                         NameCase{"TrailingText", "COM10x", "COM10x"},
                                         NameCase{"AlreadyPrefixed", R"(\\.\COM10)", R"(\\.\COM10)"},
                                         NameCase{"OtherDevice", R"(\\.\CNCA0)", R"(\\.\CNCA0)"},
                                         NameCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace windows_test
