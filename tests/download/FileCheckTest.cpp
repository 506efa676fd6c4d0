// The HEX file check: which findings each kind of record gives and at which line, the
// verdict, overlaps and word ranges against a model of the records, the names of the
// words above program memory, and the cap on findings.
#include "download/FileCheck.h"
#include "download/WordAreas.h"
#include "tests/support/HexRecords.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace download {
namespace {

using test_support::Changed;
using test_support::Data;
using test_support::End;
using test_support::Join;
using test_support::Lines;
using test_support::Record;
using test_support::TempFolder;

// Characters that make a line far longer than the part of it the reader keeps.
const std::string LongTail(12'000, '0');

struct Expected {
    FindingKind kind;
    std::uint64_t line;
    Severity severity;
};

struct CheckCase {
    const char* name;
    Lines lines;
    std::vector<Expected> findings;  // all of them, in line order
    CheckVerdict verdict;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckRow : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRow, GivesTheseFindings)
{
    const CheckCase& c = GetParam();
    TempFolder folder;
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
    EXPECT_EQ(result.Verdict(), c.verdict) << got;
    // What a download refuses without --force, or stops in, is never sendable.
    EXPECT_EQ(result.Verdict() == CheckVerdict::NotSendable, result.Damage() > 0 || result.stopLine != 0)
        << got;
    EXPECT_EQ(result.lines, c.lines.size());
}

using K = FindingKind;
constexpr Severity Note = Severity::Note;
constexpr Severity Warning = Severity::Warning;
constexpr Severity Error = Severity::Error;
constexpr CheckVerdict Sendable = CheckVerdict::Sendable;
constexpr CheckVerdict Warned = CheckVerdict::SendableWithWarnings;
constexpr CheckVerdict NotSendable = CheckVerdict::NotSendable;

INSTANTIATE_TEST_SUITE_P(
    Records, CheckRow,
    ::testing::Values(
        CheckCase{"CleanFile", {Data(0x0000, 16), Data(0x0010, 16), End}, {}, Sendable},
        CheckCase{
            "TypicalPic16File",
            {Record(0, 0x04, {0, 0}), Data(0x0000, 16), Data(0x4000, 8), Record(0x400E, 0, {0x72, 0x3F}),
             Data(0x4200, 8), End},
            {{K::Skipped, 1, Note}, {K::NotSent, 3, Note}, {K::NotSent, 4, Note}, {K::NotSent, 5, Note}},
            Sendable},
        CheckCase{"WrongChecksum",
                  {Data(0, 16), Changed(Data(0x10, 16), 41, 'F'), End},
                  {{K::Checksum, 2, Warning}},
                  NotSendable},
        CheckCase{"NoChecksum", {Data(0, 16).substr(0, 41), End}, {{K::Checksum, 1, Warning}}, NotSendable},
        CheckCase{"CharacterThatIsNoHexDigit",
                  {Changed(Data(0, 4), 10, 'G'), End},
                  {{K::NotHexDigit, 1, Warning}, {K::Checksum, 1, Warning}},
                  NotSendable},
        CheckCase{"OddByteAddress", {Data(0x0121, 2), End}, {{K::OddAddress, 1, Warning}}, Warned},
        CheckCase{"OddByteCount", {Data(0x0120, 3), End}, {{K::OddCount, 1, Warning}}, Warned},
        CheckCase{"RecordOver36Bytes", {Data(0x0000, 48), End}, {{K::Split, 1, Note}}, Sendable},
        CheckCase{"SameWordsTwice",
                  {Data(0x0000, 16), Data(0x0020, 16), Data(0x0008, 4), End},
                  {{K::Overlap, 3, Warning}},
                  Warned},
        CheckCase{"ConfigurationWord",
                  {Data(0, 2), Record(0x400E, 0, {0x72, 0x3F}), End},
                  {{K::NotSent, 2, Note}},
                  Sendable},
        CheckCase{"IdLocations", {Data(0x4000, 8), End}, {{K::NotSent, 1, Note}}, Sendable},
        CheckCase{"EepromData", {Data(0x4200, 16), End}, {{K::NotSent, 1, Note}}, Sendable},
        CheckCase{"RecordReachingPastProgramMemory",
                  {Data(0x3FF8, 16), End},
                  {{K::PastProgram, 1, Warning}},
                  Warned},
        CheckCase{"OtherRecordTypes",
                  {Record(0, 0x03, {0, 0, 1, 0}), Record(0, 0x05, {0, 0, 0, 0}), Data(0, 2), End},
                  {{K::Skipped, 1, Note}, {K::Skipped, 2, Note}},
                  Sendable},
        // A line cut short keeps its ':' and is skipped by a download: a truncated copy.
        CheckCase{"TooShortToBeARecord",
                  {Data(0, 2), ":0600", ":1000000", ":02000004", End},
                  {{K::TooShort, 2, Warning}, {K::TooShort, 3, Warning}, {K::TooShort, 4, Warning}},
                  NotSendable},
        CheckCase{"NoEndRecord", {Data(0, 16), Data(0x10, 16)}, {{K::NoEndRecord, 2, Warning}}, NotSendable},
        CheckCase{"NoDataRecord",
                  {Record(0, 0x04, {0, 0}), End},
                  {{K::Skipped, 1, Note}, {K::NoDataRecord, 0, Warning}},
                  NotSendable},
        CheckCase{
            "EmptyFile", {}, {{K::NoEndRecord, 0, Warning}, {K::NoDataRecord, 0, Warning}}, NotSendable},
        // A stop is the finding that counts: no end record past it is looked for.
        CheckCase{"NoEndRecordAfterABadLine", {Data(0, 16), "x"}, {{K::BadLine, 2, Error}}, NotSendable},
        CheckCase{"ExtendedAddressThatIsNotZero",
                  {Record(0, 0x04, {0x00, 0x01}), Data(0, 16), End},
                  {{K::ExtendedAddress, 1, Warning}},
                  Warned},
        CheckCase{"EmptyLine",
                  {Data(0, 16), "", Changed(Data(0x10, 16), 41, 'F'), End},
                  {{K::BadLine, 2, Error}},
                  NotSendable},
        CheckCase{"LineWithoutStartMark",
                  {Data(0, 16), ' ' + Data(0x10, 16), End},
                  {{K::BadLine, 2, Error}},
                  NotSendable},
        CheckCase{"DataLineTooShortForItsCount",
                  {Data(0, 16), Data(0x10, 16).substr(0, 30), End},
                  {{K::BadLine, 2, Error}},
                  NotSendable},
        CheckCase{"LongLinePastAGoodRecord",
                  {Data(0, 254) + LongTail, End},
                  {{K::CountMismatch, 1, Warning}, {K::Split, 1, Note}},
                  NotSendable},
        CheckCase{"LongLineFarPastItsCount",
                  {":FF000000" + LongTail, End},
                  {{K::Checksum, 1, Warning},
                   {K::CountMismatch, 1, Warning},
                   {K::OddCount, 1, Warning},
                   {K::Split, 1, Note}},
                  NotSendable},
        CheckCase{"LineLongerThanItsCount",
                  {Data(0, 4) + "00", End},
                  {{K::CountMismatch, 1, Warning}},
                  NotSendable},
        CheckCase{"LongExtendedAddressLineIsSkipped",
                  {Data(0, 16), ":02000004" + LongTail, End},
                  {{K::Skipped, 2, Note}},
                  Sendable},
        CheckCase{"DataAfterTheEndRecord",
                  {Data(0, 16), End, Data(0x10, 16)},
                  {{K::AfterEnd, 3, Warning}},
                  NotSendable},
        CheckCase{"BadLineAfterTheEndRecordIsNeverRead",
                  {Data(0, 16), End, "", "junk"},
                  {{K::AfterEnd, 3, Note}},
                  Sendable}),
    [](const auto& info) { return std::string(info.param.name); });

// The areas above program memory, by the names a PIC16 gives them.
TEST(WordAreas, NameWhatTheWordsUsuallyAre)
{
    const std::map<std::uint32_t, std::string> names{{0x0000, "program memory"},
                                                     {0x1FFF, "program memory"},
                                                     {0x2000, "ID locations"},
                                                     {0x2003, "ID locations"},
                                                     {0x2004, "outside program memory"},
                                                     {0x2007, "configuration word"},
                                                     {0x2008, "outside program memory"},
                                                     {0x2100, "EEPROM data"},
                                                     {0x21FF, "EEPROM data"},
                                                     {0x2200, "outside program memory"},
                                                     {0x7FFF, "outside program memory"}};
    for (const auto& [word, name] : names)
        EXPECT_EQ(AreaName(AreaOf(word)), name) << std::hex << word;
}

// Records at random places: a record holds the words from its byte address div 2,
// one for every two data bytes; a word that an earlier record held is an overlap;
// words below 0x2000 are written, the others are not sent.
TEST(FileCheck, OverlapsAndRangesFollowTheRecordsWords)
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

    TempFolder folder;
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

TEST(FileCheck, ShowsTheFirstFindingsOfAKindAndCountsTheRest)
{
    Lines lines;
    for (std::size_t i = 0; i < MaxShownPerKind + 5 + 1; ++i)
        lines.push_back(Data(0x0000, 2));
    lines.push_back(End);
    TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("same.hex", Join(lines)));
    EXPECT_EQ(result.counts[static_cast<std::size_t>(FindingKind::Overlap)], MaxShownPerKind + 5);
    EXPECT_EQ(result.findings.size(), MaxShownPerKind);
    EXPECT_EQ(result.Verdict(), CheckVerdict::SendableWithWarnings);
}

struct DamageCase {
    const char* name;
    Lines lines;
    std::uint64_t damage;         // findings that make the file look damaged, shown or not
    std::uint64_t packetsInFile;  // what the whole image needs, past a bad line too
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsCountedOverEveryFinding)
{
    TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("file.hex", Join(GetParam().lines)));
    EXPECT_EQ(result.Damage(), GetParam().damage);
    EXPECT_EQ(result.packetsInFile, GetParam().packetsInFile);
    std::uint64_t shown = 0;
    for (const Finding& finding : result.findings)
        shown += IsDamage(finding) ? 1 : 0;
    EXPECT_EQ(shown, std::min<std::uint64_t>(GetParam().damage, result.findings.size()));
}

Lines Sound(std::size_t records)
{
    Lines lines;
    for (std::size_t i = 0; i < records; ++i)
        lines.push_back(Data(static_cast<unsigned>(16 * i), 16));
    lines.push_back(End);
    return lines;
}

Lines With(Lines lines, std::size_t at, const std::string& line)
{
    lines.at(at) = line;
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Damage,
    ::testing::Values(
        DamageCase{"SoundFile", Sound(4), 0, 4},
        // What a download copes with its own way is no damage.
        DamageCase{"OddAddressAndOverlap", {Data(0x0121, 2), Data(0x0120, 4), Data(0x4200, 2), End}, 0, 2},
        DamageCase{"LinesAfterTheEndThatAreNoData", {Data(0, 2), End, Record(0, 0x05, {0, 0, 0, 0})}, 0, 1},
        DamageCase{"DataAfterTheEnd", {Data(0, 2), End, Data(0x10, 2)}, 1, 1},
        DamageCase{"BadLineCountsTheRecordsPastIt", With(Sound(6), 2, ""), 1, 5},
        DamageCase{"CutRecordCountsAsOnePacket", With(Sound(6), 2, Data(0x20, 16).substr(0, 20)), 1, 6},
        DamageCase{"ManyBadChecksums",
                   [] {
                       Lines lines = Sound(MaxShownPerKind + 7);
                       for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                           lines[i].back() = lines[i].back() == '0' ? '1' : '0';
                       return lines;
                   }(),
                   MaxShownPerKind + 7, MaxShownPerKind + 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace download
