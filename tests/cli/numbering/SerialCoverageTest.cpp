// Whether a HEX file reserves the serial words, read as a download reads it, and
// what --check says of it.
#include "cli/numbering/SerialCoverage.h"

#include "tests/support/HexRecords.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using test_support::TempFolder;

std::string Record(unsigned address, const std::vector<std::uint8_t>& data, unsigned type = 0)
{
    return test_support::Record(address, type, data) + "\n";
}

const std::string Code = Record(0x0000, {0x8A, 0x01, 0x00, 0x28});
const std::string End = ":00000001FF\n";
// Words 0x0100 to 0x0103 (bytes 0x0200 to 0x0207), as an image reserves them.
const std::string Reserved = Record(0x0200, {0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F});

struct CoverageCase {
    const char* name;
    std::string file;
    std::string problem;                     // empty: covered
    std::vector<std::uint64_t> recordLines;  // the records that carry serial words
};

void PrintTo(const CoverageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Coverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(Coverage, OfWords0x0100To0x0103)
{
    TempFolder folder;
    const std::string path = folder.Write("image.hex", GetParam().file);
    const SerialCoverage coverage = CheckSerialCoverage(path, SerialLayout{.firstWord = 0x0100});
    EXPECT_EQ(coverage.readError, "");
    EXPECT_EQ(coverage.problem, GetParam().problem);
    std::vector<std::uint64_t> lines;
    for (const SerialRecord& record : coverage.records)
        lines.push_back(record.line);
    EXPECT_EQ(lines, GetParam().recordLines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Coverage,
    ::testing::Values(
        CoverageCase{"OneRecord", Code + Reserved + End, "", {2}},
        CoverageCase{"TwoRecords",
                     Code + Record(0x0200, {1, 2, 3, 4}) + Record(0x0204, {5, 6, 7, 8}) + End,
                     "",
                     {2, 3}},
        CoverageCase{"InsideALongRecord", Record(0x01F0, std::vector<std::uint8_t>(48, 0x3F)) + End, "", {1}},
        CoverageCase{"ALastWordMissing",
                     Code + Record(0x0200, {1, 2, 3, 4, 5, 6}) + End,
                     "word 0x0103 is in no data record",
                     {2}},
        CoverageCase{"NoRecordThere", Code + End, "word 0x0100 is in no data record", {}},
        // An odd count's last byte is never written.
        CoverageCase{
            "OnlyALowByte",
            Code + Record(0x0200, {1, 2, 3, 4, 5, 6, 7}) + End,
            "word 0x0103 has only its low byte in the record at line 2, whose odd byte count leaves it "
            "unwritten",
            {2}},
        CoverageCase{"ADamagedRecord",
                     Code + ":0802000001020304050607080000\n" + End,
                     "word 0x0100 is in a damaged record at line 2",
                     {}},
        // The download stops at its end record and at a bad line: what follows is never sent.
        CoverageCase{"AfterTheEndRecord", Code + End + Reserved, "word 0x0100 is in no data record", {}},
        CoverageCase{
            "AfterABadLine", Code + "garbage\n" + Reserved + End, "word 0x0100 is in no data record", {}},
        // The download sends a record by its own 16-bit address whatever an extended
        // address record said before it.
        CoverageCase{"UnderAnExtendedAddress", Code + Record(0, {0x00, 0x01}, 4) + Reserved + End, "", {3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoverageCheck, NamesTheRecordsAndTheVerdict)
{
    TempFolder folder;
    const std::string path = folder.Write("image.hex", Code + Reserved + End);
    const SerialLayout layout{.firstWord = 0x0100};
    EXPECT_EQ(FormatSerialCoverage(path, layout, CheckSerialCoverage(path, layout)),
              path + ":2: note: serial number in words 0x0100-0x0103\n" + path +
                  ": serial number in words 0x0100-0x0103 (4 words, retlw): reserved\n");
    const SerialLayout past{.firstWord = 0x0102, .format = SerialFormat::Word, .words = 3};
    EXPECT_EQ(FormatSerialCoverage(path, past, CheckSerialCoverage(path, past)),
              path + ":2: note: serial number in words 0x0102-0x0103\n" + path +
                  ": error: serial number in words 0x0102-0x0104 (3 words, word): word 0x0104 is in no data "
                  "record\n");
}

TEST(CoverageCheck, AFileThatCannotBeReadSaysSo)
{
    TempFolder folder;
    const SerialCoverage coverage =
        CheckSerialCoverage((folder.Path() / "none.hex").string(), SerialLayout{});
    EXPECT_NE(coverage.readError, "");
}

}  // namespace
}  // namespace cli
