// The HEX file check as the command line prints it, and its exit codes.
#pragma once

#include "download/FileCheck.h"

#include <cstdint>
#include <string>

namespace cli {

// ExitWritten, ExitCheckWarnings or ExitHexFile for the check's verdict.
int CheckExitCode(const download::CheckResult& result);

// The report: a summary (left out when quiet), every finding kept, then the verdict.
// Each line begins with the path, findings with "path:line: severity:".
std::string FormatCheck(const std::string& path, const download::CheckResult& result, bool quiet);

// A download refuses a file that looks damaged, and shows at most this many findings.
inline constexpr std::uint64_t MaxDamageShown = 10;

// The findings that make the file look damaged, as "path:line: error: text" (as
// warnings when `forced`: --force sends it all the same), the count of the rest, and
// a closing line that says what was done.
std::string FormatDamage(const std::string& path, const download::CheckResult& result, bool forced);

// The worse of two --check exit codes: a bad line over warnings over a clean file.
int WorseCheckCode(int a, int b);

}  // namespace cli
