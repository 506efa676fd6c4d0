// Names and lines from outside made fit for one line of output: which texts stay as
// they are, which are quoted, and how each control byte is written.
#include "cli/PrintableText.h"

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

using namespace std::string_literals;

struct TextCase {
    const char* name;
    std::string text;
    std::string printableName;  // PrintableName
    std::string printableLine;  // PrintableLine
    std::string quoted;         // QuotedText
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PrintableText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintableText, ReadsThus)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(PrintableName(c.text), c.printableName);
    EXPECT_EQ(PrintableLine(c.text), c.printableLine);
    EXPECT_EQ(QuotedText(c.text), c.quoted);
    EXPECT_EQ(HoldsControlCharacter(c.text), c.printableName != c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, PrintableText, ::testing::Values(
    TextCase{"DevicePathStays", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
    TextCase{"EmptyStays", "", "", "", "\"\""},
    TextCase{"BlanksQuotesAndBackslashesStayOutsideQuotes", "C:\\my \"boards\"\\a.hex",
             "C:\\my \"boards\"\\a.hex", "C:\\my \"boards\"\\a.hex",
             "\"C:\\\\my \\\"boards\\\"\\\\a.hex\""},
    TextCase{"LineBreakCannotForgeALine", "/dev/ttyX\nFile Written Correctly.",
             "\"/dev/ttyX\\x0aFile Written Correctly.\"", "/dev/ttyX\\x0aFile Written Correctly.",
             "\"/dev/ttyX\\x0aFile Written Correctly.\""},
    TextCase{"CarriageReturnAndTab", "a\rb\tc", "\"a\\x0db\\x09c\"", "a\\x0db\\x09c", "\"a\\x0db\\x09c\""},
    TextCase{"TerminalEscapeAndDelete", "\x1b[2J\x7f", "\"\\x1b[2J\\x7f\"", "\\x1b[2J\\x7f",
             "\"\\x1b[2J\\x7f\""},
    TextCase{"NulInside", "/dev/pts/0\0/dev/ttyUSB9"s, "\"/dev/pts/0\\x00/dev/ttyUSB9\"",
             "/dev/pts/0\\x00/dev/ttyUSB9", "\"/dev/pts/0\\x00/dev/ttyUSB9\""},
    TextCase{"QuotesEscapedOnceTheNameIsQuoted", "say \"hi\"\n", "\"say \\\"hi\\\"\\x0a\"", "say \"hi\"\\x0a",
             "\"say \\\"hi\\\"\\x0a\""},
    TextCase{"Utf8Passes", "/dev/ttyMüller\x1f", "\"/dev/ttyMüller\\x1f\"", "/dev/ttyMüller\\x1f",
             "\"/dev/ttyMüller\\x1f\""},
    TextCase{"SpaceAndTildeArePrintable", " ~", " ~", " ~", "\" ~\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
