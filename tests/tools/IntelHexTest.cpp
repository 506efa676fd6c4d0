// The simulator's Intel HEX writer and reader, and the image comparison:
// round trips, record layout, malformed files, and each kind of difference.
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/ImageCompare.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using bootsim::CompareImage;
using bootsim::FlashImage;
using bootsim::ProgramWords;
using bootsim::ReadIntelHex;
using bootsim::WriteIntelHex;

FlashImage Scattered()
{
    FlashImage image;
    std::vector<std::uint16_t> run(21);
    for (std::size_t i = 0; i < run.size(); ++i) {
        run[i] = static_cast<std::uint16_t>(0x3FFF - 97 * i);
    }
    image.Store(0x0005, run);                                         // crosses record boundaries
    image.Store(0x0100, std::vector<std::uint16_t>{0x0000});          // a lone word
    image.Store(0x1FFE, std::vector<std::uint16_t>{0x1234, 0x3FFF});  // the last words
    return image;
}

TEST(IntelHexWriter, RoundTripsThroughTheReader)
{
    const FlashImage image = Scattered();
    const auto contents = ReadIntelHex(WriteIntelHex(image));
    ASSERT_TRUE(contents.ok()) << contents.error;
    EXPECT_EQ(ProgramWords(contents), image.Words());
}

TEST(IntelHexWriter, WritesWordsLowByteFirstInRecordsOfAtMost16Bytes)
{
    FlashImage image;
    image.Store(0x0090, std::vector<std::uint16_t>{0x3025, 0x009C, 0x1241, 0x1BD8, 0x2A07, 0x086E, 0x3FB3,
                                                   0x0110, 0x0001});
    EXPECT_EQ(WriteIntelHex(image), ":1001200025309C004112D81B072A6E08B33F1001EE\r\n"
                                    ":020130000100CC\r\n"
                                    ":00000001FF\r\n");
    EXPECT_EQ(WriteIntelHex(FlashImage{}), ":00000001FF\r\n");
}

TEST(IntelHexReader, ExtendedAddressRecordsMoveTheData)
{
    const std::string text = ":020000040000FA\n"
                             ":0400100001020304E2\n"
                             ":020000040001F9\n"  // 0x10000 and up: not program memory
                             ":02000000AABB99\n"
                             ":020000021000EC\n"  // segment 0x1000: base 0x10000
                             ":02000000CCDD55\n"
                             ":020000020100FB\n"  // segment 0x0100: base 0x1000
                             ":02000000EEFF11\n"
                             ":00000001FF\n"
                             ":020000001234B8\n";  // after the end record: not read
    const auto contents = ReadIntelHex(text);
    ASSERT_TRUE(contents.ok()) << contents.error;
    const std::map<std::uint16_t, std::uint16_t> expected{
        {0x0008, 0x0201}, {0x0009, 0x0403}, {0x0800, 0xFFEE}};
    EXPECT_EQ(ProgramWords(contents), expected);
    EXPECT_EQ(contents.bytes.at(0x10000), 0xCC);
}

TEST(IntelHexReader, HalfWordsAreNotProgramWords)
{
    const auto contents = ReadIntelHex(":03000000010203F7\n:00000001FF\n");
    ASSERT_TRUE(contents.ok()) << contents.error;
    EXPECT_EQ(ProgramWords(contents), (std::map<std::uint16_t, std::uint16_t>{{0, 0x0201}}));
}

struct BadFile {
    const char* name;
    const char* text;
};

void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

class IntelHexReaderErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(IntelHexReaderErrors, NameTheLine)
{
    const auto contents = ReadIntelHex(GetParam().text);
    EXPECT_FALSE(contents.ok());
    EXPECT_EQ(contents.error.rfind("line 2: ", 0), 0u) << contents.error;
}

INSTANTIATE_TEST_SUITE_P(Table, IntelHexReaderErrors,
                         ::testing::Values(BadFile{"WrongChecksum", ":020000040000FA\n:0400100001020304E3\n"},
                                           BadFile{"NoColon", ":020000040000FA\n0400100001020304E2\n"},
                                           BadFile{"NotHex", ":020000040000FA\n:04001000010203G4E2\n"},
                                           BadFile{"CountDoesNotMatch",
                                                   ":020000040000FA\n:0500100001020304E1\n"},
                                           BadFile{"TooShort", ":020000040000FA\n:0000\n"},
                                           BadFile{"UnknownType", ":020000040000FA\n:00000006FA\n"},
                                           BadFile{"ShortAddressRecord", ":020000040000FA\n:0100000400FB\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Difference {
    const char* name;
    std::map<std::uint16_t, std::uint16_t> expected;
    std::uint16_t address;
    std::optional<std::uint16_t> want;
    std::optional<std::uint16_t> got;
};

FlashImage ThreeWords()
{
    FlashImage image;
    image.Store(0x0010, std::vector<std::uint16_t>{0x0001, 0x0002, 0x0003});
    return image;
}

void PrintTo(const Difference& c, std::ostream* os)
{
    *os << c.name;
}

class ImageComparisonDifferences : public ::testing::TestWithParam<Difference> {};

TEST_P(ImageComparisonDifferences, ReportTheLowestDifferentWord)
{
    const Difference& d = GetParam();
    const auto comparison = CompareImage(ThreeWords(), d.expected);
    ASSERT_FALSE(comparison.Matches());
    EXPECT_EQ(comparison.difference->address, d.address);
    EXPECT_EQ(comparison.difference->expected, d.want);
    EXPECT_EQ(comparison.difference->got, d.got);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageComparisonDifferences,
    ::testing::Values(Difference{"ChangedWord", {{0x10, 1}, {0x11, 7}, {0x12, 3}}, 0x11, 7, 2},
                      Difference{
                          "MissingWord", {{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x13, 4}}, 0x13, 4, std::nullopt},
                      Difference{"ExtraWord", {{0x11, 2}, {0x12, 3}}, 0x10, std::nullopt, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageComparison, MatchesTheSameWordsAndIgnoresWordsPastFlash)
{
    const auto comparison = CompareImage(ThreeWords(), {{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x2007, 0x3F72}});
    EXPECT_TRUE(comparison.Matches());
    EXPECT_EQ(comparison.expectedWords, 3u);
}

}  // namespace
