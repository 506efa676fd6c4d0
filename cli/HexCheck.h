// The HEX file check as the command line prints it, and its exit codes.
#pragma once

#include "download/FileCheck.h"

#include <string>

namespace cli {

// ExitWritten, ExitCheckWarnings or ExitHexFile for the check's verdict.
int CheckExitCode(const download::CheckResult& result);

// The report: a summary (left out when quiet), every finding kept, then the verdict.
// Each line begins with the path, findings with "path:line: severity:".
std::string FormatCheck(const std::string& path, const download::CheckResult& result, bool quiet);

// The worse of two --check exit codes: a bad line over warnings over a clean file.
int WorseCheckCode(int a, int b);

}  // namespace cli
