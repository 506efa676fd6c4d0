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

// The bytes of `count` words of RETLW k, k from `first` on: a table's placeholders.
std::vector<std::uint8_t> Retlw(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(first + i), 0x34});
    return bytes;
}

// Words 0x0100 to 0x0103 (bytes 0x0200 to 0x0207), as an image reserves them.
const std::string Reserved = Record(0x0200, Retlw(4));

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
        CoverageCase{
            "TwoRecords", Code + Record(0x0200, Retlw(2)) + Record(0x0204, Retlw(2, 2)) + End, "", {2, 3}},
        CoverageCase{"InsideALongRecord", Record(0x01F0, Retlw(24)) + End, "", {1}},
        CoverageCase{"ALastWordMissing",
                     Code + Record(0x0200, Retlw(3)) + End,
                     "word 0x0103 is in no data record",
                     {2}},
        CoverageCase{"NoRecordThere", Code + End, "word 0x0100 is in no data record", {}},
        // An odd count's last byte is never written.
        CoverageCase{
            "OnlyALowByte",
            Code + Record(0x0200, {0, 0x34, 1, 0x34, 2, 0x34, 3}) + End,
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

// The words a file holds, low byte first, from word `first` on: a record of them.
std::string WordsAt(std::uint32_t first, const std::vector<std::uint16_t>& words)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words)
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
    return Record(2 * first, bytes);
}

// A program's code at 0x0010 (movlw 0x1E, movwf PCLATH, call 0x1DFF, clrf PCLATH) and
// its table at 0x1DFF: addwf PCL,f, then four RETLW 0 at 0x1E00 to 0x1E03.
const std::string Program = WordsAt(0x0010, {0x301E, 0x008A, 0x25FF, 0x018A});
const std::string Table = WordsAt(0x1DFF, {0x0782, 0x3400, 0x3400, 0x3400, 0x3400});
const std::string Erased = WordsAt(0x1E00, {0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF});

struct PlaceholderCase {
    const char* name;
    std::string file;  // the program's code at line 1, the words to number at line 2
    SerialFormat format;
    std::uint32_t firstWord;
    std::string problem;  // empty: the words may take the number
};

void PrintTo(const PlaceholderCase& c, std::ostream* os)
{
    *os << c.name;
}

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

// RETLW forms: every word a RETLW (0x34kk); word: every word 0x3FFF. The first word
// that is not is named, with what it holds.
TEST_P(Placeholders, AreTheOnlyWordsANumberTakes)
{
    TempFolder folder;
    const std::string path = folder.Write("image.hex", GetParam().file + End);
    const SerialCoverage coverage = CheckSerialCoverage(
        path, SerialLayout{.firstWord = GetParam().firstWord, .format = GetParam().format});
    EXPECT_EQ(coverage.readError, "");
    EXPECT_EQ(coverage.problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Placeholders,
    ::testing::Values(
        PlaceholderCase{"RetlwTable", Program + Table, SerialFormat::Retlw, 0x1E00, ""},
        PlaceholderCase{"AsciiRetlwTable", Program + Table, SerialFormat::AsciiRetlw, 0x1E00, ""},
        PlaceholderCase{"WordErased", Program + Erased, SerialFormat::Word, 0x1E00, ""},
        PlaceholderCase{
            "RetlwOneWordTooLowOverTheTablesAddwf", Program + Table, SerialFormat::Retlw, 0x1DFF,
            "word 0x1DFF holds 0x0782, not a RETLW placeholder (0x34kk), in the record at line 2"},
        PlaceholderCase{
            "AsciiRetlwOneWordTooLowOverTheTablesAddwf", Program + Table, SerialFormat::AsciiRetlw, 0x1DFF,
            "word 0x1DFF holds 0x0782, not a RETLW placeholder (0x34kk), in the record at line 2"},
        PlaceholderCase{
            "RetlwOverMovlwMovwf", Program + Table, SerialFormat::Retlw, 0x0010,
            "word 0x0010 holds 0x301E, not a RETLW placeholder (0x34kk), in the record at line 1"},
        PlaceholderCase{"WordOverMovlwMovwf", Program + Erased, SerialFormat::Word, 0x0010,
                        "word 0x0010 holds 0x301E, not the placeholder 0x3FFF, in the record at line 1"},
        PlaceholderCase{
            "RetlwOverErasedWords", Program + Erased, SerialFormat::Retlw, 0x1E00,
            "word 0x1E00 holds 0x3FFF, not a RETLW placeholder (0x34kk), in the record at line 2"},
        PlaceholderCase{"WordOverARetlwTable", Program + Table, SerialFormat::Word, 0x1E00,
                        "word 0x1E00 holds 0x3400, not the placeholder 0x3FFF, in the record at line 2"},
        PlaceholderCase{"WordWithACodeWordAmongTheErased",
                        Program + WordsAt(0x1E00, {0x3FFF, 0x3FFF, 0x0782, 0x3FFF}), SerialFormat::Word,
                        0x1E00,
                        "word 0x1E02 holds 0x0782, not the placeholder 0x3FFF, in the record at line 2"},
        // The download writes the records in order: what the board keeps is the last.
        PlaceholderCase{
            "ALaterRecordOverTheTable", Program + Table + WordsAt(0x1E01, {0x0782}), SerialFormat::Retlw,
            0x1E00, "word 0x1E01 holds 0x0782, not a RETLW placeholder (0x34kk), in the record at line 3"},
        PlaceholderCase{"ATableOverAnEarlierRecord", Program + WordsAt(0x1E01, {0x0782}) + Table,
                        SerialFormat::Retlw, 0x1E00, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoverageCheck, NamesTheRecordsAndTheVerdict)
{
    TempFolder folder;
    const std::string path = folder.Write("image.hex", Code + Reserved + End);
    const SerialLayout layout{.firstWord = 0x0100};
    EXPECT_EQ(FormatSerialCoverage(path, layout, CheckSerialCoverage(path, layout)),
              path + ":2: note: serial number in words 0x0100-0x0103\n" + path +
                  ": serial number in words 0x0100-0x0103 (4 words, retlw): reserved\n");
    const SerialLayout past{.firstWord = 0x0102, .format = SerialFormat::AsciiRetlw, .words = 3};
    EXPECT_EQ(
        FormatSerialCoverage(path, past, CheckSerialCoverage(path, past)),
        path + ":2: note: serial number in words 0x0102-0x0103\n" + path +
            ": error: serial number in words 0x0102-0x0104 (3 words, ascii-retlw): word 0x0104 is in no "
            "data record\n");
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
