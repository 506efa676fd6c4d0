// The result of one port's download as the summary table shows it, and the one
// line in which a child of a parallel run hands it to its parent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct RunReport {
    int code = 0;
    std::size_t records = 0;  // write packets sent
    double seconds = 0;       // the run's wall time
    // Kept in this process only, for the station's log; the report line leaves them out.
    std::size_t acknowledged = 0;  // write packets answered as written
    std::string lastMessage{};     // the run's last status text
};

// "downloader-cli-report code=0 records=150 seconds=4.213"
std::string FormatReportLine(const RunReport& report);
// The report of a line written by FormatReportLine; empty for any other text.
std::optional<RunReport> ParseReportLine(std::string_view line);

}  // namespace cli
