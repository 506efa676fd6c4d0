// The bootsim program's command line: the simulator's options plus what the
// program does around a session (link, outputs, comparison).
#pragma once

#include "tools/bootsim/Options.h"

#include <string>
#include <vector>

namespace bootsim {

// Exit codes of the bootsim program.
inline constexpr int ExitEnded = 0;        // the host sent CmdEnd (and the image matches)
inline constexpr int ExitDiffers = 1;      // the image differs from the --compare file
inline constexpr int ExitUsage = 2;        // bad command line, or a file cannot be read or written
inline constexpr int ExitTimedOut = 3;     // --timeout passed before CmdEnd
inline constexpr int ExitNoEnd = 4;        // the session ended otherwise (vanished, signal, line failure)

struct CommandLine {
    Options options;
    std::string link;     // symlink to the slave device, removed at exit
    std::string image;    // Intel HEX file written at the end
    std::string compare;  // Intel HEX file compared with the image at the end
    bool summary = false;
    bool help = false;
};

// Fills `line` from the arguments (without the program name); an error text
// when an argument is unknown or its value is not valid.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

std::string HelpText();

}  // namespace bootsim
