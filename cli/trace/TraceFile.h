// The file --trace names, looked at before it is opened: opening it empties it, so
// it must be neither the HEX file nor the settings file the run is about to read,
// nor the log whose earlier lines it would lose.
#pragma once

#include "cli/common/CommandLine.h"

#include <string>

namespace cli {

// Why `tracePath` cannot take the trace ("the trace file X is the HEX file: choose
// another path"), or empty when it can. The same file is the same device and inode
// after following links, so a link or a second name of the file is refused as well;
// where the file is not there yet, the same path (after resolving links and dots) is.
// "-" (standard error) is never refused, nor a settings path or a log path that is
// empty (no settings file, no log).
std::string TraceFileConflict(const std::string& tracePath, const std::string& hexPath,
                              const std::string& settingsPath, const std::string& logPath = {});

// The same test for another file the run writes, named by `what` ("the log").
std::string OutputFileConflict(const std::string& what, const std::string& path, const std::string& hexPath,
                               const std::string& settingsPath);

// Why the trace file cannot be the log ("the trace file X is the log Y: choose
// another path"), with the same file and the same place as above; empty when it can,
// or when either is empty or the trace is "-".
std::string TraceLogConflict(const std::string& tracePath, const std::string& logPath);

// TraceFileConflict for every trace file of a run of `line` on several ports, each
// port's own (TracePathFor), before any of their processes starts; the first found.
std::string TraceFilesConflict(const CommandLine& line, const std::string& settingsPath);

}  // namespace cli
