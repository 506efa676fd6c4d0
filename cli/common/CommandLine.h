// downloader-cli's command line: the options a user gives, their parsing with
// short and long forms, the help and version texts, and the arguments of a child.
#pragma once

#include "cli/common/SerialLayout.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr std::chrono::seconds DefaultSearchTimeout{60};

struct CommandLine {
    std::vector<std::string> ports;  // as given with -p, in order; empty: the saved port
    std::chrono::seconds searchTimeout = DefaultSearchTimeout;  // 0: search until interrupted
    bool searchTimeoutGiven = false;  // --search-timeout was given (a station has no limit otherwise)
    bool noReset = false;
    bool quiet = false;
    bool verbose = false;  // -v: one line per record sent, with its reply
    bool force = false;    // --force: send a file that looks damaged, as the window would
    bool help = false;
    bool version = false;
    bool listPorts = false;  // --list-ports: list the serial devices and end
    // --wait-port: how long to wait for a port that is not there yet; 0: until it
    // comes or an interrupt; empty: no wait.
    std::optional<std::chrono::seconds> waitPort;
    // --check: look at these HEX files as a download would read them; no port.
    bool check = false;
    std::vector<std::string> checkFiles;
    // --trace: the wire trace goes to this file ("-": standard error); empty: none.
    std::string tracePath;
    // --repeat: a production station, one board after another until told to stop.
    bool repeat = false;
    // --log: one JSON line per board is appended to this file; empty: none.
    std::string logPath;
    // --serial WORD and its companions: each board's own serial number in the words
    // the image reserves from WORD on; empty: no number.
    std::optional<SerialLayout> serial;
    std::string serialFile;                    // --serial-file: holds the next number
    std::optional<std::uint64_t> serialStart;  // --serial-start: the file's first number, made here
    // --serial-number: the board whose words --check shows or --write-image writes.
    std::optional<std::uint64_t> serialNumber;
    // --write-image: the image one board would receive goes to this HEX file; no port.
    std::string writeImagePath;
    // Internal: a child of a parallel run ends with one report line on standard output.
    bool childReport = false;
    std::string hexPath;
};

// Fills `line` from the arguments (without the program name); an error text when
// an option is unknown, a value is missing or not valid, or the file is not one.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// The arguments (without the program name) of the child that downloads to `port`.
std::vector<std::string> ChildArguments(const CommandLine& line, const std::string& port);

// The trace file of `port` in a run on several ports: the last part of the port's
// name (after its last '/' or a backslash) added before the file name's extension, so
// trace.txt and /dev/ttyUSB0 give trace-ttyUSB0.txt; "-" stays "-".
std::string TracePathFor(const std::string& tracePath, const std::string& port);

std::string HelpText();
std::string VersionText(const std::string& settingsPath);  // the version and the settings file in use

}  // namespace cli
