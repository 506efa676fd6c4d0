// A serial number in program memory words, in each of its forms, and the largest
// number each layout holds.
#include "cli/numbering/SerialWords.h"

#include <gtest/gtest.h>

#include <limits>

namespace cli {
namespace {

struct WordsCase {
    const char* name;
    SerialLayout layout;
    std::uint64_t number;
    std::optional<std::vector<std::uint16_t>> words;  // none: does not fit
};

void PrintTo(const WordsCase& c, std::ostream* os)
{
    *os << c.name;
}

class NumberInWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(NumberInWords, AreTheseWords)
{
    EXPECT_EQ(SerialWords(GetParam().number, GetParam().layout), GetParam().words);
}

constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

SerialLayout Layout(SerialFormat format, std::size_t words, unsigned base = 10)
{
    return SerialLayout{.firstWord = 0x1F00, .format = format, .words = words, .base = base};
}

// Worked by hand from the forms: RETLW k is 0x34kk; 1000 is 0x03E8; 20000 is
// 1 x 2^14 + 0x0E20; "0042" and "BEEF" are 0x30 0x30 0x34 0x32 and 0x42 0x45 0x45 0x46.
INSTANTIATE_TEST_SUITE_P(
    Forms, NumberInWords,
    ::testing::Values(
        WordsCase{
            "RetlwLowByteFirst", Layout(SerialFormat::Retlw, 4), 1000, {{0x34E8, 0x3403, 0x3400, 0x3400}}},
        WordsCase{"RetlwZero", Layout(SerialFormat::Retlw, 2), 0, {{0x3400, 0x3400}}},
        WordsCase{"RetlwLargestOfOneWord", Layout(SerialFormat::Retlw, 1), 255, {{0x34FF}}},
        WordsCase{"RetlwPastOneWord", Layout(SerialFormat::Retlw, 1), 256, std::nullopt},
        WordsCase{"RetlwEightWordsHoldEveryNumber",
                  Layout(SerialFormat::Retlw, 8),
                  Max,
                  {{0x34FF, 0x34FF, 0x34FF, 0x34FF, 0x34FF, 0x34FF, 0x34FF, 0x34FF}}},
        WordsCase{"WordLowBitsFirst", Layout(SerialFormat::Word, 2), 20000, {{0x0E20, 0x0001}}},
        WordsCase{"WordLargestOfOne", Layout(SerialFormat::Word, 1), 16383, {{0x3FFF}}},
        WordsCase{"WordPastOne", Layout(SerialFormat::Word, 1), 16384, std::nullopt},
        WordsCase{"AsciiDecimalPadded",
                  Layout(SerialFormat::AsciiRetlw, 4),
                  42,
                  {{0x3430, 0x3430, 0x3434, 0x3432}}},
        WordsCase{"AsciiHexUpperCase",
                  Layout(SerialFormat::AsciiRetlw, 4, 16),
                  0xBEEF,
                  {{0x3442, 0x3445, 0x3445, 0x3446}}},
        WordsCase{"AsciiLargestOfFourDigits",
                  Layout(SerialFormat::AsciiRetlw, 4),
                  9999,
                  {{0x3439, 0x3439, 0x3439, 0x3439}}},
        WordsCase{"AsciiPastFourDigits", Layout(SerialFormat::AsciiRetlw, 4), 10000, std::nullopt},
        WordsCase{"AsciiHexPastFourDigits", Layout(SerialFormat::AsciiRetlw, 4, 16), 0x10000, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPatch, PutsTheWordsFromTheFirstOn)
{
    const download::ImagePatch patch = SerialPatch(1000, Layout(SerialFormat::Retlw, 3));
    EXPECT_EQ(patch.words,
              (std::map<std::uint32_t, std::uint16_t>{{0x1F00, 0x34E8}, {0x1F01, 0x3403}, {0x1F02, 0x3400}}));
    EXPECT_TRUE(SerialPatch(256, Layout(SerialFormat::Retlw, 1)).Empty());
}

TEST(SerialFit, SaysWhyAndTheLargest)
{
    EXPECT_EQ(SerialFitProblem(255, Layout(SerialFormat::Retlw, 1)), "");
    EXPECT_EQ(SerialFitProblem(256, Layout(SerialFormat::Retlw, 1)),
              "does not fit in 1 word as retlw (at most 255)");
    EXPECT_EQ(SerialFitProblem(70000, Layout(SerialFormat::Word, 1)),
              "does not fit in 1 word as word (at most 16383)");
    EXPECT_EQ(SerialFitProblem(100000, Layout(SerialFormat::AsciiRetlw, 4, 16)),
              "does not fit in 4 words as ascii-retlw base 16 (at most 65535)");
    EXPECT_EQ(LargestSerial(Layout(SerialFormat::Word, 5)), Max);
    EXPECT_EQ(LargestSerial(Layout(SerialFormat::AsciiRetlw, 20)), Max);
    EXPECT_EQ(LargestSerial(Layout(SerialFormat::AsciiRetlw, 19)), 9999999999999999999u);
}

}  // namespace
}  // namespace cli
