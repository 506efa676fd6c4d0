// The bootsim program's command line: the simulator's options plus what the
// program does around a session (link, outputs, comparison) or a line of boards.
#pragma once

#include "tools/bootsim/Options.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bootsim {

// Exit codes of the bootsim program.
inline constexpr int ExitEnded = 0;     // the host sent CmdEnd (and the image matches)
inline constexpr int ExitDiffers = 1;   // the image differs from the --compare file
inline constexpr int ExitUsage = 2;     // bad command line, or a file cannot be read or written
inline constexpr int ExitTimedOut = 3;  // --timeout passed before CmdEnd
inline constexpr int ExitNoEnd = 4;     // the session ended otherwise (vanished, signal, line failure)

// With --boards the worst board's code is the program's; worst first: a file that
// could not be written, a board that did not end, a time-out, a different image.
int WorseExit(int a, int b);

struct CommandLine {
    Options options;
    std::string link;     // symlink to the slave device, removed at exit
    std::string image;    // Intel HEX file written at the end
    std::string compare;  // Intel HEX file compared with the image at the end
    bool summary = false;
    bool help = false;

    // A line of boards: none unless --boards was given.
    std::size_t boards = 0;
    std::chrono::milliseconds nextBoardAfter{0};
    bool unplugBetween = false;
    // The options of each board named by --board-faults: `options` with that
    // board's faults added.
    std::map<std::size_t, Options> boardOptions;
};

// Fills `line` from the arguments (without the program name); an error text
// when an argument is unknown or its value is not valid.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// The name the program was started by, for its help and its own lines: the last part
// of argv[0] (quenlow-downloader-sim when installed), or bootsim, the build's name,
// when that part is empty or holds anything but printable ASCII.
std::string ProgramName(std::string_view argv0);

std::string HelpText(const std::string& program);

// Where --image FILE.hex puts a board's image: FILE-N.hex, the number before the
// extension (FILE-N when there is none).
std::string BoardImagePath(const std::string& image, std::size_t board);

}  // namespace bootsim
