// The HEX file check: which findings each kind of record gives and at which line, the
// exit code of each verdict, overlaps and word ranges against a model of the records,
// the names of the words above program memory, the cap on findings, and the program.
#include "CliProcess.h"

#include "cli/ExitCodes.h"
#include "cli/HexCheck.h"
#include "cli/WordAreas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace cli {
namespace {

using Lines = std::vector<std::string>;

// An Intel HEX record with its checksum: the two's complement of the sum of its bytes.
std::string Record(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum % 0x100));
    std::string text = ":";
    for (std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

std::string Data(unsigned address, std::size_t count, std::uint8_t first = 0x01)
{
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<std::uint8_t>(first + i);
    return Record(address, 0x00, data);
}

const std::string End = Record(0, 0x01, {});

// Characters that make a line far longer than the part of it the reader keeps.
const std::string LongTail(12'000, '0');

std::string Join(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string Changed(std::string line, std::size_t at, char c)
{
    line[at] = c;
    return line;
}

struct Expected {
    FindingKind kind;
    std::uint64_t line;
    Severity severity;
};

struct CheckCase {
    const char* name;
    Lines lines;
    std::vector<Expected> findings;  // all of them, in line order
    int code;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckRow : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRow, GivesTheseFindings)
{
    const CheckCase& c = GetParam();
    testing::TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("file.hex", Join(c.lines)));
    std::string got;
    for (const Finding& f : result.findings)
        got += "line " + std::to_string(f.line) + " kind " + std::to_string(static_cast<int>(f.kind)) +
               " severity " + std::to_string(static_cast<int>(f.severity)) + ": " + f.text + "\n";
    std::string wanted;
    for (const Expected& e : c.findings)
        wanted += "line " + std::to_string(e.line) + " kind " + std::to_string(static_cast<int>(e.kind)) +
                  " severity " + std::to_string(static_cast<int>(e.severity)) + "\n";
    ASSERT_EQ(result.findings.size(), c.findings.size()) << "wanted:\n" << wanted << "got:\n" << got;
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
        EXPECT_EQ(result.findings[i].kind, c.findings[i].kind) << got;
        EXPECT_EQ(result.findings[i].line, c.findings[i].line) << got;
        EXPECT_EQ(result.findings[i].severity, c.findings[i].severity) << got;
    }
    EXPECT_EQ(result.ExitCode(), c.code) << got;
    EXPECT_EQ(result.lines, c.lines.size());
}

using K = FindingKind;
constexpr Severity Note = Severity::Note;
constexpr Severity Warning = Severity::Warning;
constexpr Severity Error = Severity::Error;

INSTANTIATE_TEST_SUITE_P(Records, CheckRow, ::testing::Values(
    CheckCase{"CleanFile", {Data(0x0000, 16), Data(0x0010, 16), End}, {}, ExitWritten},
    CheckCase{"TypicalPic16File",
              {Record(0, 0x04, {0, 0}), Data(0x0000, 16), Data(0x4000, 8), Record(0x400E, 0, {0x72, 0x3F}),
               Data(0x4200, 8), End},
              {{K::Skipped, 1, Note}, {K::NotSent, 3, Note}, {K::NotSent, 4, Note}, {K::NotSent, 5, Note}},
              ExitWritten},
    CheckCase{"WrongChecksum", {Data(0, 16), Changed(Data(0x10, 16), 41, 'F'), End},
              {{K::Checksum, 2, Warning}}, ExitCheckWarnings},
    CheckCase{"NoChecksum", {Data(0, 16).substr(0, 41), End}, {{K::Checksum, 1, Warning}}, ExitCheckWarnings},
    CheckCase{"CharacterThatIsNoHexDigit", {Changed(Data(0, 4), 10, 'G'), End},
              {{K::NotHexDigit, 1, Warning}, {K::Checksum, 1, Warning}}, ExitCheckWarnings},
    CheckCase{"OddByteAddress", {Data(0x0121, 2), End}, {{K::OddAddress, 1, Warning}}, ExitCheckWarnings},
    CheckCase{"OddByteCount", {Data(0x0120, 3), End}, {{K::OddCount, 1, Warning}}, ExitCheckWarnings},
    CheckCase{"RecordOver36Bytes", {Data(0x0000, 48), End}, {{K::Split, 1, Note}}, ExitWritten},
    CheckCase{"SameWordsTwice", {Data(0x0000, 16), Data(0x0020, 16), Data(0x0008, 4), End},
              {{K::Overlap, 3, Warning}}, ExitCheckWarnings},
    CheckCase{"ConfigurationWord", {Data(0, 2), Record(0x400E, 0, {0x72, 0x3F}), End}, {{K::NotSent, 2, Note}},
              ExitWritten},
    CheckCase{"IdLocations", {Data(0x4000, 8), End}, {{K::NotSent, 1, Note}}, ExitWritten},
    CheckCase{"EepromData", {Data(0x4200, 16), End}, {{K::NotSent, 1, Note}}, ExitWritten},
    CheckCase{"RecordReachingPastProgramMemory", {Data(0x3FF8, 16), End}, {{K::PastProgram, 1, Warning}},
              ExitCheckWarnings},
    CheckCase{"OtherRecordTypes", {Record(0, 0x03, {0, 0, 1, 0}), ":0600", Record(0, 0x05, {0, 0, 0, 0}), End},
              {{K::Skipped, 1, Note}, {K::Skipped, 2, Note}, {K::Skipped, 3, Note}}, ExitWritten},
    CheckCase{"ExtendedAddressThatIsNotZero", {Record(0, 0x04, {0x00, 0x01}), Data(0, 16), End},
              {{K::ExtendedAddress, 1, Warning}}, ExitCheckWarnings},
    CheckCase{"EmptyLine", {Data(0, 16), "", Changed(Data(0x10, 16), 41, 'F'), End}, {{K::BadLine, 2, Error}},
              ExitHexFile},
    CheckCase{"LineWithoutStartMark", {Data(0, 16), " " + Data(0x10, 16), End}, {{K::BadLine, 2, Error}},
              ExitHexFile},
    CheckCase{"DataLineTooShortForItsCount", {Data(0, 16), Data(0x10, 16).substr(0, 30), End},
              {{K::BadLine, 2, Error}}, ExitHexFile},
    CheckCase{"LongLinePastAGoodRecord", {Data(0, 254) + LongTail, End}, {{K::Split, 1, Note}}, ExitWritten},
    CheckCase{"LongLineFarPastItsCount", {":FF000000" + LongTail, End},
              {{K::Checksum, 1, Warning}, {K::OddCount, 1, Warning}, {K::Split, 1, Note}}, ExitCheckWarnings},
    CheckCase{"LongExtendedAddressLineIsSkipped", {Data(0, 16), ":02000004" + LongTail, End},
              {{K::Skipped, 2, Note}}, ExitWritten},
    CheckCase{"DataAfterTheEndRecord", {Data(0, 16), End, Data(0x10, 16)}, {{K::AfterEnd, 3, Warning}},
              ExitCheckWarnings},
    CheckCase{"BadLineAfterTheEndRecordIsNeverRead", {Data(0, 16), End, "", "junk"}, {{K::AfterEnd, 3, Note}},
              ExitWritten}),
    [](const auto& info) { return std::string(info.param.name); });

// The areas above program memory, by the names a PIC16 gives them.
TEST(WordAreas, NameWhatTheWordsUsuallyAre)
{
    const std::map<std::uint32_t, std::string> names{
        {0x0000, "program memory"},  {0x1FFF, "program memory"},     {0x2000, "ID locations"},
        {0x2003, "ID locations"},    {0x2004, "outside program memory"}, {0x2007, "configuration word"},
        {0x2008, "outside program memory"}, {0x2100, "EEPROM data"},  {0x21FF, "EEPROM data"},
        {0x2200, "outside program memory"}, {0x7FFF, "outside program memory"}};
    for (const auto& [word, name] : names)
        EXPECT_EQ(AreaName(AreaOf(word)), name) << std::hex << word;
}

TEST(HexCheck, SummaryNamesTheWordsWrittenAndLeftOut)
{
    testing::TempFolder folder;
    const std::string path = folder.Write(
        "pic.hex", Join({Data(0x0000, 16), Data(0x0010, 16), Data(0x0100, 4), Data(0x4000, 8),
                         Record(0x400E, 0, {0x72, 0x3F}), Data(0x4200, 4), End}));
    const CheckResult result = CheckHexFile(path);
    EXPECT_EQ(result.wordsToWrite, 18u);
    ASSERT_EQ(result.written.size(), 2u);
    EXPECT_EQ(result.written[0].first, 0x0000u);
    EXPECT_EQ(result.written[0].last, 0x000Fu);
    EXPECT_EQ(result.written[1].first, 0x0080u);
    EXPECT_EQ(result.written[1].last, 0x0081u);
    EXPECT_EQ(FormatCheck("pic.hex", result, false),
              "pic.hex: 7 lines, 6 data records, end record at line 7\n"
              "pic.hex: 18 words to write: 0x0000-0x000F, 0x0080-0x0081\n"
              "pic.hex: not sent: 0x2000-0x2003 (ID locations), 0x2007 (configuration word), "
              "0x2100-0x2101 (EEPROM data)\n"
              "pic.hex:4: note: words 0x2000-0x2003 (ID locations) are not sent: program them another way\n"
              "pic.hex:5: note: word 0x2007 (configuration word) is not sent: program it another way\n"
              "pic.hex:6: note: words 0x2100-0x2101 (EEPROM data) are not sent: program them another way\n"
              "pic.hex: sendable\n");
}

// Records at random places: a record holds the words from its byte address div 2,
// one for every two data bytes; a word that an earlier record held is an overlap;
// words below 0x2000 are written, the others are not sent.
TEST(HexCheck, OverlapsAndRangesFollowTheRecordsWords)
{
    std::mt19937 random(20240611);
    Lines lines;
    std::map<std::uint32_t, std::size_t> holder;  // word -> line of the first record holding it
    std::vector<std::uint64_t> overlapLines;
    std::set<std::uint32_t> written;
    std::set<std::uint32_t> notSent;
    for (std::size_t i = 0; i < 300; ++i) {
        const bool high = random() % 5 == 0;
        const unsigned address = (high ? 0x4000u : 0u) + static_cast<unsigned>(random() % 0x300);
        const std::size_t count = random() % 61;
        lines.push_back(Data(address, count, static_cast<std::uint8_t>(i)));
        const std::size_t line = lines.size();
        bool overlaps = false;
        for (std::uint32_t word = address / 2; word < address / 2 + count / 2; ++word) {
            const auto [at, fresh] = holder.emplace(word, line);
            overlaps = overlaps || (!fresh && at->second != line);
            (word < 0x2000 ? written : notSent).insert(word);
        }
        if (overlaps)
            overlapLines.push_back(line);
    }
    lines.push_back(End);

    testing::TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("random.hex", Join(lines)));
    EXPECT_EQ(result.counts[static_cast<std::size_t>(FindingKind::Overlap)], overlapLines.size());
    std::vector<std::uint64_t> shown;
    for (const Finding& f : result.findings)
        if (f.kind == FindingKind::Overlap)
            shown.push_back(f.line);
    overlapLines.resize(std::min(overlapLines.size(), MaxShownPerKind));
    EXPECT_EQ(shown, overlapLines);

    EXPECT_EQ(result.wordsToWrite, written.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t word : written) {
        if (!runs.empty() && runs.back().second + 1 == word)
            runs.back().second = word;
        else
            runs.emplace_back(word, word);
    }
    ASSERT_EQ(result.written.size() + result.moreWritten, runs.size());
    for (std::size_t i = 0; i < result.written.size(); ++i) {
        EXPECT_EQ(result.written[i].first, runs[i].first);
        EXPECT_EQ(result.written[i].last, runs[i].second);
    }
    std::uint64_t notSentWords = 0;
    for (const WordRange& range : result.notSent)
        notSentWords += range.last - range.first + 1;
    if (result.moreNotSent == 0) {
        EXPECT_EQ(notSentWords, notSent.size());
    }
}

TEST(HexCheck, ShowsTheFirstFindingsOfAKindAndCountsTheRest)
{
    Lines lines;
    for (std::size_t i = 0; i < MaxShownPerKind + 5 + 1; ++i)
        lines.push_back(Data(0x0000, 2));
    lines.push_back(End);
    testing::TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("same.hex", Join(lines)));
    EXPECT_EQ(result.counts[static_cast<std::size_t>(FindingKind::Overlap)], MaxShownPerKind + 5);
    EXPECT_EQ(result.findings.size(), MaxShownPerKind);
    const std::string report = FormatCheck("same.hex", result, true);
    EXPECT_NE(report.find("same.hex: ... and 5 more overlap findings\nsame.hex: sendable, with warnings\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("words to write"), std::string::npos) << "quiet keeps findings and verdict only";
}

TEST(HexCheck, TheWorstCodeOfSeveralFiles)
{
    EXPECT_EQ(WorseCheckCode(ExitWritten, ExitCheckWarnings), ExitCheckWarnings);
    EXPECT_EQ(WorseCheckCode(ExitCheckWarnings, ExitHexFile), ExitHexFile);
    EXPECT_EQ(WorseCheckCode(ExitHexFile, ExitCheckWarnings), ExitHexFile);
    EXPECT_EQ(WorseCheckCode(ExitHexFile, ExitWritten), ExitHexFile);
}

// The program: every file summarised in turn on standard output, the exit code the worst.
TEST(CheckProgram, SummarisesEachFileAndEndsWithTheWorstCode)
{
    using namespace std::chrono_literals;
    testing::TempFolder folder;
    const std::string clean = folder.Write("clean.hex", Join({Data(0, 16), End}));
    const std::string warned = folder.Write("warned.hex", Join({Data(0x0121, 2), End}));
    const std::string bad = folder.Write("bad.hex", Join({Data(0, 16), "x", End}));
    const std::string absent = (folder.Path() / "absent.hex").string();

    struct Run {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> output;  // lines standard output holds, in order
        std::vector<std::string> absentText;
    };
    const std::vector<Run> runs{
        {{"--check", clean}, ExitWritten, {clean + ": 2 lines, 1 data record", clean + ": sendable"}, {}},
        {{"--check", clean, warned}, ExitCheckWarnings,
         {clean + ": sendable", warned + ":1: warning: odd byte address 0x0121", warned + ": sendable, with warnings"},
         {}},
        {{"-q", "--check", warned, bad, clean}, ExitHexFile,
         {warned + ":1: warning:", bad + ":2: error: the line does not begin with ':'",
          bad + ": not sendable: a download stops at line 2 with \"Hex file ERROR.\"", clean + ": sendable"},
         {"words to write", "data record,"}},
        {{"--check", absent}, ExitHexFile, {absent + ": cannot be read: File not found (No such file or directory)"}, {}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.args.front() + " " + run.args.back());
        testing::CliProcess program(folder.Path(), "", run.args);
        const std::optional<int> code = program.Wait(20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, run.code) << program.Output() << program.Status();
        const std::string output = program.Output();
        std::size_t from = 0;
        for (const std::string& text : run.output) {
            const std::size_t at = output.find(text, from);
            ASSERT_NE(at, std::string::npos) << "'" << text << "' missing (in order) from:\n" << output;
            from = at + text.size();
        }
        for (const std::string& text : run.absentText)
            EXPECT_EQ(output.find(text), std::string::npos) << output;
        EXPECT_EQ(program.Status(), "");
    }
}

}  // namespace
}  // namespace cli
