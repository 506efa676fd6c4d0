// Counting a station's boards and writing its tally, summary and report lines.
#include "cli/station/StationReport.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/TableColumns.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace cli {
namespace {

constexpr std::string_view ReportTag = "downloader-cli-station";

std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Row(const std::vector<std::string>& cells, std::size_t portWidth)
{
    std::string row;
    AppendPadded(row, cells[0], portWidth, false);
    for (std::size_t i = 1; i < cells.size(); ++i) {
        row += "  ";
        AppendPadded(row, cells[i], 9, true);
    }
    return row + '\n';
}

template <typename Number> bool ParseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool TakeField(std::string_view word, std::string_view name, std::string_view& value)
{
    if (word.size() <= name.size() || word.substr(0, name.size()) != name || word[name.size()] != '=')
        return false;
    value = word.substr(name.size() + 1);
    return true;
}

}  // namespace

std::size_t StationResult::Failed() const
{
    std::size_t failed = 0;
    for (const auto& [code, count] : failures)
        failed += count;
    return failed;
}

void StationResult::Count(const RunReport& board)
{
    ++boards;
    seconds += board.seconds;
    if (board.code == ExitWritten)
        ++written;
    else
        ++failures[board.code];
}

int StationResult::ExitCode() const
{
    if (stopCode)
        return *stopCode;
    if (interruptedInBoard)
        return ExitInterrupted;
    int code = ExitWritten;
    for (const auto& [failure, count] : failures)
        if (count > 0)
            code = std::max(code, ExitCodeOfResult(failure));
    return code;
}

void StationResult::NoteSerial(std::uint64_t number)
{
    if (!firstSerial)
        firstSerial = number;
    lastSerial = number;
}

std::string TallyLine(std::size_t board, const RunReport& report, const StationResult& so_far,
                      std::optional<std::uint64_t> serial)
{
    std::string numbered;
    if (serial)
        numbered = ", serial " + std::to_string(*serial) + (report.code == ExitWritten ? "" : " (used)");
    return "board " + std::to_string(board) + ": " + std::string(ResultName(report.code)) + " in " +
           Fixed(report.seconds) + " s" + numbered + "; " + std::to_string(so_far.written) + " written, " +
           std::to_string(so_far.Failed()) + " failed";
}

std::string StationSummaryTable(const std::vector<std::pair<std::string, StationResult>>& stations)
{
    std::size_t portWidth = 4;
    std::vector<std::string> names;
    for (const auto& [port, result] : stations) {
        names.push_back(PrintableName(port));
        portWidth = std::max(portWidth, names.back().size());
    }
    std::string table = Row({"port", "boards", "written", "failed", "seconds", "per board"}, portWidth);
    std::string reasons;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationResult& r = stations[i].second;
        table +=
            Row({names[i], std::to_string(r.boards), std::to_string(r.written), std::to_string(r.Failed()),
                 Fixed(r.seconds), r.boards > 0 ? Fixed(r.seconds / static_cast<double>(r.boards)) : "-"},
                portWidth);
        std::string line;
        for (const auto& [code, count] : r.failures) {
            line += line.empty() ? "" : ", ";
            line += std::string(ResultName(code)) + ' ' + std::to_string(count);
        }
        if (!line.empty())
            reasons += names[i] + " failed: " + line + '\n';
    }
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationResult& r = stations[i].second;
        if (r.firstSerial)
            reasons += names[i] + " serial numbers: " + std::to_string(*r.firstSerial) +
                       (*r.lastSerial == *r.firstSerial ? "" : " to " + std::to_string(*r.lastSerial)) + '\n';
    }
    return table + reasons;
}

std::string FormatStationReportLine(const StationResult& r)
{
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    std::string failures;
    for (const auto& [code, count] : r.failures) {
        failures += failures.empty() ? "" : ",";
        failures += std::to_string(code) + 'x' + std::to_string(count);
    }
    return std::string(ReportTag) + " boards=" + std::to_string(r.boards) +
           " written=" + std::to_string(r.written) + " seconds=" + seconds +
           " code=" + std::to_string(r.ExitCode()) + " failures=" + (failures.empty() ? "-" : failures) +
           " serials=" +
           (r.firstSerial ? std::to_string(*r.firstSerial) + "-" + std::to_string(*r.lastSerial) : "-");
}

std::optional<StationResult> ParseStationReportLine(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::string tag, boards, written, seconds, code, failures, serials, rest;
    if (!(in >> tag >> boards >> written >> seconds >> code >> failures >> serials) || tag != ReportTag ||
        (in >> rest))
        return std::nullopt;
    StationResult result;
    std::string_view value;
    int exitCode = 0;
    if (!TakeField(boards, "boards", value) || !ParseNumber(value, result.boards) ||
        !TakeField(written, "written", value) || !ParseNumber(value, result.written) ||
        !TakeField(code, "code", value) || !ParseNumber(value, exitCode) ||
        !TakeField(seconds, "seconds", value))
        return std::nullopt;
    try {
        result.seconds = std::stod(std::string(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!TakeField(failures, "failures", value))
        return std::nullopt;
    if (value != "-") {
        std::size_t begin = 0;
        while (begin <= value.size()) {
            std::size_t end = value.find(',', begin);
            if (end == std::string_view::npos)
                end = value.size();
            const std::string_view entry = value.substr(begin, end - begin);
            const std::size_t cross = entry.find('x');
            int failure = 0;
            std::size_t count = 0;
            if (cross == std::string_view::npos || !ParseNumber(entry.substr(0, cross), failure) ||
                !ParseNumber(entry.substr(cross + 1), count))
                return std::nullopt;
            result.failures[failure] = count;
            begin = end + 1;
        }
    }
    if (!TakeField(serials, "serials", value))
        return std::nullopt;
    if (value != "-") {
        const std::size_t dash = value.find('-');
        std::uint64_t first = 0, last = 0;
        if (dash == std::string_view::npos || !ParseNumber(value.substr(0, dash), first) ||
            !ParseNumber(value.substr(dash + 1), last))
            return std::nullopt;
        result.firstSerial = first;
        result.lastSerial = last;
    }
    // The parent takes the code as the child decided it; the stop keeps it.
    if (exitCode != result.ExitCode())
        result.stopCode = exitCode;
    return result;
}

}  // namespace cli
