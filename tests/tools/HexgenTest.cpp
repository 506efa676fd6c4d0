// The sample image generator: the records it lays out, the words they hold,
// the records the host does not send, and the shapes it refuses.
#include "tools/bootsim/IntelHex.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using hexgen::MakeSampleHex;
using hexgen::SampleShape;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            ADD_FAILURE() << "empty line";
            continue;
        }
        EXPECT_EQ(line.back(), '\r');
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(Hexgen, SampleHoldsProgramWordsConfigAndEeprom)
{
    const std::string text = MakeSampleHex(SampleShape{});
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 304u);
    EXPECT_EQ(lines.front(), ":020000040000FA");
    EXPECT_EQ(lines.back(), ":00000001FF");
    EXPECT_EQ(lines[lines.size() - 3].substr(0, 9), ":02400E00");
    EXPECT_EQ(lines[lines.size() - 2].substr(3, 6), "420000");
    for (std::size_t i = 1; i <= 300; ++i) {
        EXPECT_EQ(lines[i].substr(0, 3), ":10") << "record " << i;
    }

    const auto contents = bootsim::ReadIntelHex(text);
    ASSERT_TRUE(contents.ok()) << contents.error;
    const auto words = bootsim::ProgramWords(contents);
    ASSERT_EQ(words.size(), 2400u);
    for (const auto& [address, value] : words) {
        EXPECT_EQ(value, hexgen::SampleWord(address));
        EXPECT_LE(value, 0x3FFF);
    }
    EXPECT_EQ(contents.bytes.count(hexgen::ConfigAddress), 1u);
    EXPECT_EQ(contents.bytes.count(hexgen::EepromAddress), 1u);
}

TEST(Hexgen, OddRecordsLeaveTheirLastHalfWordOut)
{
    SampleShape shape;
    shape.records = 10;
    shape.recordBytes = 6;
    shape.odd = true;
    const std::string text = MakeSampleHex(shape);
    const auto lines = Lines(text);
    EXPECT_EQ(lines[5].substr(0, 9), ":05001800");  // the fifth record, one byte short
    const auto contents = bootsim::ReadIntelHex(text);
    ASSERT_TRUE(contents.ok()) << contents.error;
    const auto words = bootsim::ProgramWords(contents);
    EXPECT_EQ(words.size(), 30u - 2u);
    EXPECT_EQ(words.count(0x0E), 0u);
    EXPECT_EQ(words.count(0x0D), 1u);
}

TEST(Hexgen, RefusesShapesThatDoNotFit)
{
    EXPECT_EQ(hexgen::CheckShape(SampleShape{}), "");
    EXPECT_EQ(hexgen::CheckShape(SampleShape{1024, 16, false}), "");
    EXPECT_NE(hexgen::CheckShape(SampleShape{1025, 16, false}), "");
    EXPECT_NE(hexgen::CheckShape(SampleShape{10, 17, false}), "");
    EXPECT_NE(hexgen::CheckShape(SampleShape{10, 7, false}), "");
    EXPECT_NE(hexgen::CheckShape(SampleShape{0, 16, false}), "");
}

}  // namespace
