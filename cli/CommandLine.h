// downloader-cli's command line: the options a user gives, their parsing with
// short and long forms, the help and version texts, and the arguments of a child.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace cli {

inline constexpr std::chrono::seconds DefaultSearchTimeout{60};

struct CommandLine {
    std::vector<std::string> ports;  // as given with -p, in order; empty: the saved port
    std::chrono::seconds searchTimeout = DefaultSearchTimeout;  // 0: search until interrupted
    bool noReset = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    // Internal: a child of a parallel run ends with one report line on standard output.
    bool childReport = false;
    std::string hexPath;
};

// Fills `line` from the arguments (without the program name); an error text when
// an option is unknown, a value is missing or not valid, or the file is not one.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// The arguments (without the program name) of the child that downloads to `port`.
std::vector<std::string> ChildArguments(const CommandLine& line, const std::string& port);

std::string HelpText();
std::string VersionText();

}  // namespace cli
