// A station's counts, tally line, exit code and summary, and the report line of a
// station that is one port of several read back as it was written.
#include "cli/station/StationReport.h"

#include "cli/common/ExitCodes.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

RunReport Board(int code, double seconds)
{
    RunReport report;
    report.code = code;
    report.seconds = seconds;
    return report;
}

TEST(StationTally, CountsEachBoardAndNamesAFailure)
{
    StationResult result;
    std::vector<std::string> lines;
    const std::vector<RunReport> boards = {Board(ExitWritten, 13.24), Board(ExitWriteFailed, 3.06),
                                           Board(ExitWritten, 12.96)};
    for (std::size_t i = 0; i < boards.size(); ++i) {
        result.Count(boards[i]);
        lines.push_back(TallyLine(i + 1, boards[i], result));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"board 1: written in 13.2 s; 1 written, 0 failed",
                                               "board 2: write failed in 3.1 s; 1 written, 1 failed",
                                               "board 3: written in 13.0 s; 2 written, 1 failed"}));
    EXPECT_EQ(result.boards, 3U);
    EXPECT_DOUBLE_EQ(result.seconds, 13.24 + 3.06 + 12.96);
}

// A numbered board names its number; a failed one keeps it used.
TEST(StationTally, NamesTheBoardsSerialNumber)
{
    StationResult result;
    result.Count(Board(ExitWritten, 13.24));
    EXPECT_EQ(TallyLine(1, Board(ExitWritten, 13.24), result, 1000),
              "board 1: written in 13.2 s, serial 1000; 1 written, 0 failed");
    result.Count(Board(ExitWriteFailed, 3.06));
    EXPECT_EQ(TallyLine(2, Board(ExitWriteFailed, 3.06), result, 1001),
              "board 2: write failed in 3.1 s, serial 1001 (used); 1 written, 1 failed");
}

struct ExitCase {
    const char* name;
    std::vector<int> boards;
    std::optional<int> stop;
    bool interruptedInBoard;
    int code;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class StationExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(StationExit, IsTheWorstBoardUnlessTheStationStoppedOrWasInterrupted)
{
    StationResult result;
    for (const int code : GetParam().boards)
        result.Count(Board(code, 1));
    result.stopCode = GetParam().stop;
    result.interruptedInBoard = GetParam().interruptedInBoard;
    EXPECT_EQ(result.ExitCode(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationExit,
    ::testing::Values(ExitCase{"NoBoard", {}, std::nullopt, false, ExitWritten},
                      ExitCase{"AllWritten", {0, 0, 0}, std::nullopt, false, ExitWritten},
                      ExitCase{"HighestFailure",
                               {0, ExitNoBootloader, ExitWriteFailed, 0},
                               std::nullopt,
                               false,
                               ExitNoBootloader},
                      ExitCase{"FileChangedStops", {0, ExitWriteFailed}, ExitHexFile, false, ExitHexFile},
                      ExitCase{"LogStopsOverAWorseBoard", {ExitNoBootloader}, ExitUsage, false, ExitUsage},
                      ExitCase{
                          "InterruptInABoard", {0, 0, ExitInterrupted}, std::nullopt, true, ExitInterrupted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StationReportLine, ReadsBackAsWrittenAndRefusesOtherText)
{
    StationResult result;
    for (const int code : {0, 0, ExitWriteFailed, ExitNoBootloader, ExitWriteFailed})
        result.Count(Board(code, 2.5));
    const std::optional<StationResult> back = ParseStationReportLine(FormatStationReportLine(result));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->boards, 5U);
    EXPECT_EQ(back->written, 2U);
    EXPECT_EQ(back->failures, result.failures);
    EXPECT_DOUBLE_EQ(back->seconds, 12.5);
    EXPECT_EQ(back->ExitCode(), ExitNoBootloader);

    EXPECT_FALSE(back->firstSerial);
    result.NoteSerial(18446744073709551614u);
    result.NoteSerial(18446744073709551615u);
    const std::optional<StationResult> numbered = ParseStationReportLine(FormatStationReportLine(result));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->firstSerial, 18446744073709551614u);
    EXPECT_EQ(numbered->lastSerial, 18446744073709551615u);

    result.stopCode = ExitHexFile;
    EXPECT_EQ(ParseStationReportLine(FormatStationReportLine(result))->ExitCode(), ExitHexFile);
    EXPECT_EQ(ParseStationReportLine(FormatStationReportLine(StationResult{}))->boards, 0U);

    for (const char* other :
         {"", "downloader-cli-report code=0 records=1 seconds=1.0",
          "downloader-cli-station boards=x written=0 seconds=0 code=0 failures=-",
          "downloader-cli-station boards=1 written=0 seconds=0 code=0 failures=1x",
          "downloader-cli-station boards=1 written=1 seconds=1 code=0 failures=- more",
          "downloader-cli-station boards=1 written=1 seconds=1 code=0 failures=- serials=5",
          "downloader-cli-station boards=1 written=1 seconds=1 code=0 failures=- serials=- x"})
        EXPECT_FALSE(ParseStationReportLine(other)) << other;
}

TEST(StationSummary, OneRowPerPortAndTheFailuresByResult)
{
    StationResult first;
    for (const int code : {0, 0, ExitWriteFailed, ExitNoBootloader})
        first.Count(Board(code, 10));
    StationResult second;
    second.Count(Board(0, 12));
    const std::string table = StationSummaryTable({{"/dev/ttyUSB0", first}, {"/dev/ttyUSB1", second}});
    EXPECT_EQ(table, "port             boards    written     failed    seconds  per board\n"
                     "/dev/ttyUSB0          4          2          2       40.0       10.0\n"
                     "/dev/ttyUSB1          1          1          0       12.0       12.0\n"
                     "/dev/ttyUSB0 failed: write failed 1, no bootloader 1\n");
}

TEST(StationSummary, NamesTheFirstAndLastSerialNumberOfEachPort)
{
    StationResult first;
    for (const std::uint64_t number : {1000, 1002, 1005}) {
        first.Count(Board(0, 10));
        first.NoteSerial(number);
    }
    StationResult second;
    second.Count(Board(0, 12));
    second.NoteSerial(1001);
    StationResult third;
    third.Count(Board(0, 12));
    const std::string table =
        StationSummaryTable({{"/dev/ttyUSB0", first}, {"/dev/ttyUSB1", second}, {"/dev/ttyUSB2", third}});
    EXPECT_NE(table.find("\n/dev/ttyUSB0 serial numbers: 1000 to 1005\n/dev/ttyUSB1 serial numbers: 1001\n"),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("ttyUSB2 serial"), std::string::npos) << table;
}

}  // namespace
}  // namespace cli
