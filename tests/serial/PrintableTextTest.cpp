// Names and lines from outside made fit for one line of output: which texts stay as
// they are, which are quoted, and how each control byte and each byte that is not
// UTF-8 is written; checked against a model of well-formed UTF-8 built from its table.
#include "serial/PrintableText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace serial {
namespace {

using namespace std::string_literals;

struct TextCase {
    const char* name;
    std::string text;
    std::string printableName;  // PrintableName
    std::string printableLine;  // PrintableLine
    std::string quoted;         // QuotedText
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrintableText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintableText, ReadsThus)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(PrintableName(c.text), c.printableName);
    EXPECT_EQ(PrintableLine(c.text), c.printableLine);
    EXPECT_EQ(QuotedText(c.text), c.quoted);
    EXPECT_EQ(HoldsControlCharacter(c.text), c.printableName != c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableText,
    ::testing::Values(
        TextCase{"DevicePathStays", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
        TextCase{"EmptyStays", "", "", "", "\"\""},
        TextCase{"BlanksQuotesAndBackslashesStayOutsideQuotes", "C:\\my \"boards\"\\a.hex",
                 "C:\\my \"boards\"\\a.hex", "C:\\my \"boards\"\\a.hex",
                 "\"C:\\\\my \\\"boards\\\"\\\\a.hex\""},
        TextCase{"LineBreakCannotForgeALine", "/dev/ttyX\nFile Written Correctly.",
                 "\"/dev/ttyX\\x0aFile Written Correctly.\"", "/dev/ttyX\\x0aFile Written Correctly.",
                 "\"/dev/ttyX\\x0aFile Written Correctly.\""},
        TextCase{"CarriageReturnAndTab", "a\rb\tc", "\"a\\x0db\\x09c\"", "a\\x0db\\x09c",
                 "\"a\\x0db\\x09c\""},
        TextCase{"TerminalEscapeAndDelete", "\x1b[2J\x7f", "\"\\x1b[2J\\x7f\"", "\\x1b[2J\\x7f",
                 "\"\\x1b[2J\\x7f\""},
        TextCase{"NulInside", "/dev/pts/0\0/dev/ttyUSB9"s, "\"/dev/pts/0\\x00/dev/ttyUSB9\"",
                 "/dev/pts/0\\x00/dev/ttyUSB9", "\"/dev/pts/0\\x00/dev/ttyUSB9\""},
        TextCase{"QuotesEscapedOnceTheNameIsQuoted", "say \"hi\"\n", "\"say \\\"hi\\\"\\x0a\"",
                 "say \"hi\"\\x0a", "\"say \\\"hi\\\"\\x0a\""},
        TextCase{"Utf8Passes", "/dev/ttyMüller\x1f", "\"/dev/ttyMüller\\x1f\"", "/dev/ttyMüller\\x1f",
                 "\"/dev/ttyMüller\\x1f\""},
        TextCase{"SpaceAndTildeArePrintable", " ~", " ~", " ~", "\" ~\""},
        TextCase{"ThreeAndFourByteCharactersPass", "\xe2\x82\xac\xf0\x9f\x98\x80",
                 "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80",
                 "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
        TextCase{"Latin1ByteIsNoUtf8", "/dev/ttyM\xfcller", "\"/dev/ttyM\\xfcller\"", "/dev/ttyM\\xfcller",
                 "\"/dev/ttyM\\xfcller\""},
        TextCase{"StrayContinuationByte",
                 "a\x80"
                 "b",
                 "\"a\\x80b\"", "a\\x80b", "\"a\\x80b\""},
        TextCase{"SequenceCutAtTheEnd", "ok\xe2\x82", "\"ok\\xe2\\x82\"", "ok\\xe2\\x82", "\"ok\\xe2\\x82\""},
        TextCase{"OverlongSlash", "\xc0\xaf", "\"\\xc0\\xaf\"", "\\xc0\\xaf", "\"\\xc0\\xaf\""},
        TextCase{"Surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\\xed\\xa0\\x80",
                 "\"\\xed\\xa0\\x80\""},
        TextCase{"AboveTheLastCodePoint", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\"",
                 "\\xf4\\x90\\x80\\x80", "\"\\xf4\\x90\\x80\\x80\""},
        TextCase{"EightBitControlSequenceIntroducer",
                 "\xc2\x9b"
                 "2J",
                 "\"\\xc2\\x9b"
                 "2J\"",
                 "\\xc2\\x9b"
                 "2J",
                 "\"\\xc2\\x9b"
                 "2J\""},
        TextCase{"NoBreakSpaceAfterTheControlsPasses", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The well-formed byte sequences of UTF-8, row by row of its table: the lead byte's
// range, then the range of each byte that follows.
struct ByteRange {
    unsigned char low, high;
};
const std::vector<std::vector<ByteRange>> WellFormed = {
    {{0x00, 0x7F}},
    {{0xC2, 0xDF}, {0x80, 0xBF}},
    {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}},
    {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}},
    {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}},
};

// The model: at each place, the well-formed sequence that starts there passes unless
// it is a C0 control, DEL or a C1 control (U+0080 to U+009F, C2 80 to C2 9F); any
// other byte is written \xHH.
std::string ModelLine(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        for (const auto& row : WellFormed) {
            if (at + row.size() > text.size())
                continue;
            bool fits = true;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const auto byte = static_cast<unsigned char>(text[at + i]);
                fits = fits && byte >= row[i].low && byte <= row[i].high;
            }
            if (fits)
                length = row.size();
        }
        const auto first = static_cast<unsigned char>(text[at]);
        const bool control =
            (length == 1 && (first < 0x20 || first == 0x7F)) ||
            (length == 2 && first == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0);
        if (length == 0 || control) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", first);
            out += escape;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

TEST(PrintableTextModel, EveryTwoByteTextAgreesWithTheModel)
{
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string text{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(PrintableLine(text), ModelLine(text)) << a << " " << b;
        }
}

TEST(PrintableTextModel, MixedTextsAgreeWithTheModelAndStayAsTheyArePrintedAgain)
{
    // Bytes about the table's edges, so that most texts hold both kinds.
    constexpr std::array<unsigned char, 24> Alphabet{0x00, 0x1B, 0x20, 0x41, 0x5C, 0x7F, 0x80, 0x8F,
                                                     0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                                     0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF};
    std::mt19937 random(2026);
    std::uniform_int_distribution<std::size_t> letter(0, Alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 7);
    for (int round = 0; round < 200000; ++round) {
        std::string text(length(random), '\0');
        for (char& c : text)
            c = static_cast<char>(Alphabet[letter(random)]);
        const std::string line = PrintableLine(text);
        ASSERT_EQ(line, ModelLine(text)) << QuotedText(text);
        ASSERT_EQ(PrintableLine(line), line);
        ASSERT_FALSE(HoldsControlCharacter(line));
    }
}

}  // namespace
}  // namespace serial
