// What a station has done so far: its boards counted by outcome, the tally line
// after each board, the summary table at its end and its exit code, and the lines in
// which a station that is one port of several talks to its parent.
#pragma once

#include "cli/run/RunReport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct StationResult {
    std::size_t boards =
        0;  // boards tried: every run that sent a record or ended otherwise than by an interrupt
    std::size_t written = 0;
    std::map<int, std::size_t> failures;  // boards not written, by exit code
    double seconds = 0;                   // the boards' own times added up
    // Set when the station stopped by itself: the file changed (ExitHexFile), the log
    // could not be written (ExitUsage), the device did not come back (ExitPortNotOpened).
    std::optional<int> stopCode;
    bool interruptedInBoard = false;  // an interrupt came while a board was searched for or written
    // The serial numbers its boards took, the first and the last (--serial).
    std::optional<std::uint64_t> firstSerial;
    std::optional<std::uint64_t> lastSerial;

    void NoteSerial(std::uint64_t number);

    std::size_t Failed() const;
    void Count(const RunReport& board);
    // The stop's code, else 130 after an interrupt in a board or its search, else the highest code
    // of a failed board, else 0.
    int ExitCode() const;
};

// "board 12: written in 13.2 s; 11 written, 1 failed"; a failed board names its result
// in place of "written". A numbered board adds ", serial 1042" after its time, and
// " (used)" to it when the board failed.
std::string TallyLine(std::size_t board, const RunReport& report, const StationResult& so_far,
                      std::optional<std::uint64_t> serial = std::nullopt);

// One row per port: port, boards, written, failed, seconds, per board; then, for each
// port with failures, a line naming them by result ("write failed 1, no bootloader 2");
// then, for each port that numbered its boards, "PORT serial numbers: 1000 to 1011".
std::string StationSummaryTable(const std::vector<std::pair<std::string, StationResult>>& stations);

// The lines a station that is one port of several writes on its standard output.
// "downloader-cli-station boards=5 written=4 seconds=66.100 code=1 failures=1x1 serials=1000-1004"
// (serials=- when no board took a number)
std::string FormatStationReportLine(const StationResult& result);
std::optional<StationResult> ParseStationReportLine(std::string_view line);
// A board of it has started, by a line or by its device: its search is under way, and a
// line from then on gives it up; the bootloader answered and the writing began; it now
// waits for the next board, having dropped what came before; its device went away
// meanwhile, and a line starts nothing until it is back.
inline constexpr std::string_view StationBoardLine = "downloader-cli-station-board";
inline constexpr std::string_view StationWritingLine = "downloader-cli-station-writing";
inline constexpr std::string_view StationWaitingLine = "downloader-cli-station-waiting";
inline constexpr std::string_view StationAwayLine = "downloader-cli-station-away";

}  // namespace cli
