// Reading pic-target's options and writing gpsim's startup script from them.
// The chip: PIC16F877A at 20 MHz, the host on RC7/RX and RC6/TX.
#include "tools/pic/launcher/Launch.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace pictarget {

namespace {

bool Number(const std::string& text, double& value)
{
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc{} && result.ptr == end && std::isfinite(value) && value >= 0;
}

std::string Absolute(const std::string& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, Options& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        const bool known = arg == "--link" || arg == "--image-out" || arg == "--speed" ||
                           arg == "--firmware" || arg == "--closes" || arg == "--grace" ||
                           arg == "--timeout" || arg == "--compare";
        if (!known) {
            return "unknown option " + arg;
        }
        if (i + 1 >= args.size()) {
            return arg + " needs a value";
        }
        const std::string& value = args[++i];
        double number = 0;
        if (arg == "--link") {
            options.link = value;
        } else if (arg == "--image-out") {
            options.imageOut = value;
        } else if (arg == "--firmware") {
            options.firmware = value;
        } else if (arg == "--compare") {
            options.compare = value;
        } else if (arg == "--speed") {
            if (value == "max") {
                options.speed = 0;
            } else if (Number(value, number)) {
                options.speed = number;
            } else {
                return "--speed takes a factor (1 is real time) or max";
            }
        } else if (arg == "--closes") {
            if (!Number(value, number) || number != std::floor(number) || number > 1e9) {
                return "--closes takes a whole number";
            }
            options.closes = static_cast<long long>(number);
        } else if (arg == "--grace") {
            if (!Number(value, options.grace)) {
                return "--grace takes seconds";
            }
        } else if (!Number(value, options.timeout)) {
            return "--timeout takes seconds";
        }
    }
    if (options.help) {
        return {};
    }
    if (options.firmware.empty()) {
        return "no firmware: give --firmware FILE.cod";
    }
    if (!options.compare.empty() && options.imageOut.empty()) {
        return "--compare needs --image-out";
    }
    for (const std::string* path : {&options.firmware, &options.imageOut}) {
        if (!ScriptSafe(*path)) {
            return "a file name gpsim can take has no blanks, quotes or control characters";
        }
    }
    return {};
}

std::string HelpText()
{
    return "Usage: pic-target [options]\n"
           "Runs gpsim's PIC16F877A at 20 MHz with a firmware and joins its USART (RC7/RX,\n"
           "RC6/TX, 19200 baud 8N1) to a pseudo-terminal whose path is the first line printed.\n"
           "The chip is reset when the host opens the port and again when it closes it.\n"
           "  --link PATH        a symlink to the port, removed at the end; PATH must not\n"
           "                     exist (whatever is there is refused and left alone)\n"
           "  --image-out FILE   the chip's program memory as Intel HEX (erased words left\n"
           "                     out), written over FILE in place at each close and at the\n"
           "                     end; a FILE that cannot be written (read-only, in a folder\n"
           "                     that is not there) ends the run with code 2\n"
           "  --speed X          chip time against the wall clock (1 real time); max runs free\n"
           "  --firmware FILE    the .cod file loaded into the chip\n"
           "  --closes K         end after the host has closed the port K times (1; 0 never)\n"
           "  --grace SECONDS    chip time run after the last close (0)\n"
           "  --timeout SECONDS  end with code 3 when the host is not done by then (no limit)\n"
           "  --compare FILE.hex at the end, compare the flash with the image as the project's\n"
           "                     bootloader places it (its words 0-3 at 0x1FF9, the boot block\n"
           "                     0x1F00-0x1FFF kept; the firmware's .hex beside its .cod) and\n"
           "                     print \"flash matches ...\" or \"flash differs ...\"; only\n"
           "                     an image this run wrote is compared\n"
           "Exit codes: 0 the host closed the port K times, 1 the flash differs from\n"
           "--compare's image, 2 bad command line, or a file that cannot be read or written\n"
           "(the firmware, the --link, the --image-out file: the path and the reason are\n"
           "printed), 3 time limit, 4 gpsim failed or a signal ended the run.\n";
}

bool ScriptSafe(const std::string& path)
{
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || c == '"' || c == '\'' || c == '#') {
            return false;
        }
    }
    return true;
}

std::string StartupScript(const Options& options, const std::string& module)
{
    std::ostringstream script;
    script.precision(17);
    script << "load " << Absolute(options.firmware) << "\n"
           << "frequency 20000000\n"
           // gpsim mangles a relative library path.
           << "module library " << Absolute(module) << "\n"
           << "module load quenlow_link link\n"
           << "p16f877a.BreakOnReset = false\n"
           << "node host_rx\n"
           << "attach host_rx link.tx portc6\n"
           << "node host_tx\n"
           << "attach host_tx link.rx portc7\n"
           << "link.speed = " << options.speed << "\n"
           << "link.closes = " << options.closes << "\n"
           << "link.grace = " << options.grace << "\n";
    if (!options.imageOut.empty()) {
        script << "link.image = \"" << Absolute(options.imageOut) << "\"\n";
    }
    script << "run\n"
           << "quit\n";
    return script.str();
}

}  // namespace pictarget
