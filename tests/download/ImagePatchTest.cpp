// A board's own words patched into data record lines: where each data byte lands,
// which lines are left alone, and the checksum made again.
#include "download/ImagePatch.h"
#include "tests/support/HexRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace download {
namespace {

std::string Record(unsigned address, const std::vector<std::uint8_t>& data)
{
    return test_support::Record(address, 0x00, data);
}

struct PatchCase {
    const char* name;
    std::string line;
    ImagePatch patch;
    std::string expected;
    PatchedBytes patched;  // word * 2, + 1 for the high byte
};

void PrintTo(const PatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PatchedLines : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchedLines, CarryTheWordsTheyHold)
{
    PatchedBytes patched;
    EXPECT_EQ(PatchedLine(GetParam().line, GetParam().patch, patched), GetParam().expected);
    EXPECT_EQ(patched, GetParam().patched);
}

const ImagePatch Serial{{{0x10, 0x3412}, {0x11, 0x3456}}};

INSTANTIATE_TEST_SUITE_P(
    Lines, PatchedLines,
    ::testing::Values(
        // Byte address 0x20 is word 0x10; the low byte comes first in the file.
        PatchCase{"BothWords",
                  Record(0x20, {1, 2, 3, 4, 5, 6}),
                  Serial,
                  Record(0x20, {0x12, 0x34, 0x56, 0x34, 5, 6}),
                  {0x20, 0x21, 0x22, 0x23}},
        PatchCase{"OneWordAtTheEnd",
                  Record(0x1E, {1, 2, 3, 4}),
                  Serial,
                  Record(0x1E, {1, 2, 0x12, 0x34}),
                  {0x20, 0x21}},
        PatchCase{"LowerCaseDigits", ":02002000aabb79", Serial, Record(0x20, {0x12, 0x34}), {0x20, 0x21}},
        // An odd address: the packets pair bytes from the record's first on, at the
        // word address rounded down.
        PatchCase{"OddAddress",
                  Record(0x21, {1, 2, 3, 4}),
                  Serial,
                  Record(0x21, {0x12, 0x34, 0x56, 0x34}),
                  {0x20, 0x21, 0x22, 0x23}},
        // A lone last byte is never written, so it is not patched either.
        PatchCase{"OddCount", Record(0x20, {1, 2, 3}), Serial, Record(0x20, {0x12, 0x34, 3}), {0x20, 0x21}},
        PatchCase{"OtherWords", Record(0x40, {1, 2}), Serial, Record(0x40, {1, 2}), {}},
        PatchCase{"NoPatch", Record(0x20, {1, 2}), ImagePatch{}, Record(0x20, {1, 2}), {}},
        PatchCase{"WrongChecksum", ":02002000AABB00", Serial, ":02002000AABB00", {}},
        PatchCase{"NotAHexDigit", ":02002000AAXB79", Serial, ":02002000AAXB79", {}},
        PatchCase{"LongerThanItsCount", Record(0x20, {1, 2}) + "00", Serial, Record(0x20, {1, 2}) + "00", {}},
        PatchCase{"ShorterThanItsCount", ":04002000AABB", Serial, ":04002000AABB", {}},
        PatchCase{"EndRecord", ":00000001FF", Serial, ":00000001FF", {}},
        PatchCase{"OtherType", ":020000040000FA", ImagePatch{{{0x00, 0x3412}}}, ":020000040000FA", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchedWords, EveryByteOfEveryWordMustBePatched)
{
    EXPECT_TRUE(EveryWordPatched(Serial, {0x20, 0x21, 0x22, 0x23}));
    EXPECT_FALSE(EveryWordPatched(Serial, {0x20, 0x21, 0x22}));
    EXPECT_FALSE(EveryWordPatched(Serial, {0x20, 0x21}));
    EXPECT_TRUE(EveryWordPatched(ImagePatch{}, {}));
}

TEST(SoundRecords, ReadTheirAddressAndData)
{
    const std::optional<SoundRecord> record = ReadSoundRecord(Record(0x1234, {0xAB, 0xCD, 0xEF}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->byteAddress, 0x1234u);
    EXPECT_EQ(record->data, (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(record->WrittenBytes(), 2u);
    EXPECT_FALSE(ReadSoundRecord(":02002000AABB00"));
}

}  // namespace
}  // namespace download
