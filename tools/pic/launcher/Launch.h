// The pic-target program's command line and the startup script it gives gpsim:
// the firmware loaded, the quenlow_link module joined to the chip's USART pins.
#pragma once

#include <string>
#include <vector>

namespace pictarget {

// Exit codes of the pic-target program.
inline constexpr int ExitEnded = 0;     // the host closed the port as often as asked
inline constexpr int ExitDiffers = 1;   // --compare: the flash is not the image
inline constexpr int ExitUsage = 2;     // bad command line, or a file cannot be read or written:
                                        // the firmware, the link, the flash image
inline constexpr int ExitTimedOut = 3;  // --timeout passed first
inline constexpr int ExitFailed = 4;    // gpsim failed, or a signal ended the run

struct Options {
    std::string link;      // symlink to the port, removed at exit
    std::string imageOut;  // Intel HEX of the program memory, written at each close and at the end
    double speed = 1.0;    // chip time against the wall clock; 0 runs free
    std::string firmware;  // the .cod file gpsim loads
    long long closes = 1;  // the host's closes after which the run ends; 0 never
    double grace = 0;      // seconds of chip time after the last close
    double timeout = 0;    // wall-clock seconds; 0 no limit
    std::string compare;   // the image the flash is compared with at the end (needs imageOut)
    bool help = false;
};

// Fills `options` from the arguments (without the program name); an error text
// when an argument is unknown or its value is not valid.
std::string ParseCommandLine(const std::vector<std::string>& args, Options& options);

std::string HelpText();

// A path gpsim's command reader takes as one word: no blanks, quotes or control
// characters.
bool ScriptSafe(const std::string& path);

// The startup script: every path absolute, the module's from `module`.
std::string StartupScript(const Options& options, const std::string& module);

// The module's lines in gpsim's output.
inline constexpr const char* DeviceLine = "quenlow_link device ";
inline constexpr const char* DoneLine = "quenlow_link done";
// Each write of the flash image: done, or not with the reason after the prefix.
inline constexpr const char* ImageWrittenLine = "quenlow_link image written";
inline constexpr const char* ImageFailedLine = "quenlow_link image not written: ";

}  // namespace pictarget
