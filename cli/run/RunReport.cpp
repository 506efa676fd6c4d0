// Writing and reading the report line that a child of a parallel run prints last
// on its standard output.
#include "cli/run/RunReport.h"

#include <cstdio>
#include <sstream>

namespace cli {
namespace {

constexpr std::string_view ReportTag = "downloader-cli-report";

}  // namespace

std::string FormatReportLine(const RunReport& report)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s code=%d records=%zu seconds=%.3f", ReportTag.data(), report.code,
                  report.records, report.seconds);
    return text;
}

std::optional<RunReport> ParseReportLine(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::string tag;
    RunReport report;
    char rest = 0;
    if (!(in >> tag) || tag != ReportTag)
        return std::nullopt;
    std::string code, records, seconds;
    if (!(in >> code >> records >> seconds) || (in >> rest))
        return std::nullopt;
    try {
        if (code.rfind("code=", 0) != 0 || records.rfind("records=", 0) != 0 ||
            seconds.rfind("seconds=", 0) != 0)
            return std::nullopt;
        report.code = std::stoi(code.substr(5));
        report.records = std::stoul(records.substr(8));
        report.seconds = std::stod(seconds.substr(8));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return report;
}

}  // namespace cli
