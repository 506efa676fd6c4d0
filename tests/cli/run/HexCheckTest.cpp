// The HEX file check as the command line prints it: the summary and findings of a
// file, the worst exit code of several, and the program itself.
#include "tests/cli/process/CliProcess.h"

#include "cli/common/ExitCodes.h"
#include "cli/run/HexCheck.h"
#include "tests/support/HexRecords.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

using download::CheckHexFile;
using download::CheckResult;
using test_support::Changed;
using test_support::Data;
using test_support::End;
using test_support::Join;
using test_support::Record;

TEST(HexCheck, SummaryNamesTheWordsWrittenAndLeftOut)
{
    testing::TempFolder folder;
    const std::string path =
        folder.Write("pic.hex", Join({Data(0x0000, 16), Data(0x0010, 16), Data(0x0100, 4), Data(0x4000, 8),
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

// A line break in the path would start a line that seems the check's own.
TEST(HexCheck, EveryLineNamesAPathWithControlCharactersEscaped)
{
    testing::TempFolder folder;
    const std::string name = "pic\npic.hex: sendable";
    // An odd byte count: a finding line besides the summary and the verdict.
    const std::string hex = Join({Data(0x0000, 16), Record(0x0010, 0, {0x01}), End});
    const CheckResult result = CheckHexFile(folder.Write(name, hex));
    const std::string report = FormatCheck(name, result, false);
    std::istringstream lines(report);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(line.rfind("\"pic\\x0apic.hex: sendable\":", 0), 0u) << report;
    EXPECT_GE(count, 3u) << report;
}

TEST(HexCheck, QuietReportCountsTheFindingsNotShown)
{
    std::vector<std::string> lines(download::MaxShownPerKind + 5 + 1, Data(0x0000, 2));
    lines.push_back(End);
    testing::TempFolder folder;
    const CheckResult result = CheckHexFile(folder.Write("same.hex", Join(lines)));
    const std::string report = FormatCheck("same.hex", result, true);
    EXPECT_NE(report.find("same.hex: ... and 5 more overlap findings\nsame.hex: sendable, with warnings\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("words to write"), std::string::npos) << "quiet keeps findings and verdict only";
    EXPECT_EQ(CheckExitCode(result), ExitCheckWarnings);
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
    // Refused by a download without --force: an error here as well.
    const std::string damaged =
        folder.Write("damaged.hex", Join({Data(0, 16), Changed(Data(0x10, 16), 41, 'F'), End}));

    struct Run {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> output;  // lines standard output holds, in order
        std::vector<std::string> absentText;
    };
    const std::vector<Run> runs{
        {{"--check", clean}, ExitWritten, {clean + ": 2 lines, 1 data record", clean + ": sendable"}, {}},
        {{"--check", clean, warned},
         ExitCheckWarnings,
         {clean + ": sendable", warned + ":1: warning: odd byte address 0x0121",
          warned + ": sendable, with warnings"},
         {}},
        {{"-q", "--check", warned, bad, clean},
         ExitHexFile,
         {warned + ":1: warning:", bad + ":2: error: the line does not begin with ':'",
          bad + ": not sendable: a download stops at line 2 with \"Hex file ERROR.\"", clean + ": sendable"},
         {"words to write", "data record,"}},
        // A file never read has no findings of its own.
        {{"--check", absent},
         ExitHexFile,
         {absent + ": cannot be read: File not found (No such file or directory)"},
         {"end record", "data record"}},
        {{"--check", damaged},
         ExitHexFile,
         {damaged + ":2: error: checksum 0x", "a download refuses the file; with --force it sends",
          damaged + ": looks damaged: a download refuses it unless --force"},
         {"a download ignores it", "sendable"}},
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
