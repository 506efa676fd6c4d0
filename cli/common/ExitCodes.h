// The exit codes of downloader-cli and how a download run's outcome maps to them,
// with the short result names the summary table of a parallel run shows.
// What each code tells the user is in EXIT STATUS of packaging/man/quenlow-downloader-cli.1.
#pragma once

#include "download/Engine.h"

#include <string_view>

namespace cli {

inline constexpr int ExitWritten = 0;        // the image was written and the end command taken
inline constexpr int ExitWriteFailed = 1;    // a wrong reply or no reply
inline constexpr int ExitUsage = 2;          // bad command line
inline constexpr int ExitPortNotOpened = 3;  // the port could not be opened
inline constexpr int ExitHexFile = 4;        // the HEX file could not be read or has a bad line
inline constexpr int ExitNoBootloader = 5;   // no bootloader answered within the search timeout
inline constexpr int ExitCheckWarnings = 6;  // --check: a download would send the file, with warnings
inline constexpr int ExitInterrupted = 130;  // SIGINT, SIGTERM or SIGHUP ended the run as a cancel does

// No exit status but a result of the summary table: the process of a port of a
// parallel run could not start (no pipe, no process, no program), so nothing was
// tried there. The run's exit code counts it as ExitUsage, as for the other runs that
// end before any port is touched.
inline constexpr int ResultNotStarted = 256;

// A cancel of the command line comes only from SIGINT, SIGTERM or SIGHUP.
int ExitCodeFor(download::RunOutcome outcome);

// "written", "write failed", ..., "not started"; "abnormal end" for a code of no
// meaning here.
std::string_view ResultName(int code);

// The exit code a result gives the run: the code itself, ExitUsage for ResultNotStarted.
int ExitCodeOfResult(int code);

}  // namespace cli
