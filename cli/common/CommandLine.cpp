// Parsing downloader-cli's options in the usual conventions: -p NAME, -pNAME,
// --port NAME, --port=NAME, grouped short flags, "--" before a file name.
#include "cli/common/CommandLine.h"

#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "download/FileCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace cli {
namespace {

// A search longer than a year is a typing error rather than a wish.
constexpr std::chrono::seconds LongestSearchTimeout{366LL * 24 * 3600};

std::optional<std::chrono::seconds> ParseSeconds(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value < 0 ||
        value > LongestSearchTimeout.count())
        return std::nullopt;
    return std::chrono::seconds{value};
}

// A number of the command line: decimal digits, or hex digits after 0x.
std::optional<std::uint64_t> ParseNumber(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

class Parser {
public:
    Parser(const std::vector<std::string>& args, CommandLine& line) : args_(args), line_(line) {}

    std::string Run()
    {
        std::vector<std::string> files;
        bool optionsEnded = false;
        for (index_ = 0; index_ < args_.size(); ++index_) {
            const std::string& arg = args_[index_];
            std::string error;
            if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
                files.push_back(arg);
            else if (arg == "--")
                optionsEnded = true;
            else if (arg.rfind("--", 0) == 0)
                error = LongOption(arg.substr(2));
            else
                error = ShortOptions(arg.substr(1));
            if (!error.empty())
                return error;
        }
        if (line_.help || line_.version || line_.listPorts)
            return {};
        if (files.empty())
            return "no HEX file given";
        if (const std::string serial = SerialOptionsAgree(); !serial.empty())
            return serial;
        if (!line_.writeImagePath.empty()) {
            if (line_.check)
                return "--write-image and --check are two modes: give one";
            if (!line_.ports.empty() || !line_.tracePath.empty() || line_.repeat || !line_.logPath.empty())
                return "--write-image opens no port: it takes no port, no trace, no --repeat and no log";
        }
        if (line_.check) {
            if (!line_.ports.empty() || !line_.tracePath.empty() || line_.repeat || !line_.logPath.empty())
                return "--check reads files only: it takes no port, no trace, no --repeat and no log";
            if (!line_.serialFile.empty())
                return "--check reads files only: it takes no --serial-file";
            line_.checkFiles = files;
            return {};
        }
        if (files.size() > 1)
            return "one HEX file only, got also '" + PrintableName(files[1]) + "'";
        line_.hexPath = files[0];
        for (std::size_t i = 0; i < line_.ports.size(); ++i)
            if (std::find(line_.ports.begin(), line_.ports.begin() + static_cast<std::ptrdiff_t>(i),
                          line_.ports[i]) != line_.ports.begin() + static_cast<std::ptrdiff_t>(i))
                return "port '" + PrintableName(line_.ports[i]) + "' given twice";
        if (!line_.logPath.empty() && !line_.tracePath.empty() && line_.logPath == line_.tracePath)
            return "the log and the trace cannot share the file '" + PrintableName(line_.logPath) + "'";
        return TraceFilesDiffer();
    }

private:
    std::string LongOption(const std::string& body)
    {
        const std::size_t equals = body.find('=');
        const std::string name = body.substr(0, equals);
        std::optional<std::string> attached;
        if (equals != std::string::npos)
            attached = body.substr(equals + 1);

        const auto flag = [&](bool& target) -> std::string {
            if (attached)
                return "option '--" + name + "' takes no value";
            target = true;
            return {};
        };
        if (name == "help")
            return flag(line_.help);
        if (name == "version")
            return flag(line_.version);
        if (name == "quiet")
            return flag(line_.quiet);
        if (name == "verbose")
            return flag(line_.verbose);
        if (name == "force")
            return flag(line_.force);
        if (name == "no-reset")
            return flag(line_.noReset);
        if (name == "child-report")
            return flag(line_.childReport);
        if (name == "check")
            return flag(line_.check);
        if (name == "repeat")
            return flag(line_.repeat);
        if (name == "log") {
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--log' needs a value";
            if (value.empty() || value == "-")
                return "the log needs a file name";
            line_.logPath = value;
            return {};
        }
        if (name == "trace") {
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--trace' needs a value";
            if (value.empty())
                return "an empty trace file name";
            line_.tracePath = value;
            return {};
        }
        if (name == "list-ports")
            return flag(line_.listPorts);
        if (name == "write-image") {
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--write-image' needs a value";
            if (value.empty() || value == "-")
                return "the image needs a file name";
            line_.writeImagePath = value;
            return {};
        }
        if (name == "wait-port") {
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--wait-port' needs a value";
            return WaitPort(value);
        }
        if (name.rfind("serial", 0) == 0) {
            if (name != "serial" && name != "serial-format" && name != "serial-words" &&
                name != "serial-base" && name != "serial-file" && name != "serial-start" &&
                name != "serial-number")
                return "unknown option '--" + PrintableName(name) + "'";
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--" + name + "' needs a value";
            return Serial(name, value);
        }
        if (name == "port" || name == "search-timeout") {
            std::string value;
            if (attached)
                value = *attached;
            else if (!NextValue(value))
                return "option '--" + name + "' needs a value";
            return name == "port" ? Port(value) : SearchTimeout(value);
        }
        return "unknown option '--" + PrintableName(name) + "'";
    }

    std::string ShortOptions(const std::string& letters)
    {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            switch (letters[i]) {
            case 'h': line_.help = true; break;
            case 'V': line_.version = true; break;
            case 'q': line_.quiet = true; break;
            case 'v': line_.verbose = true; break;
            case 'p': {
                std::string value = letters.substr(i + 1);
                if (value.empty() && !NextValue(value))
                    return "option '-p' needs a value";
                return Port(value);
            }
            default: return "unknown option '-" + PrintableName(letters.substr(i, 1)) + "'";
            }
        }
        return {};
    }

    bool NextValue(std::string& value)
    {
        if (index_ + 1 >= args_.size())
            return false;
        value = args_[++index_];
        return true;
    }

    std::string Port(const std::string& value)
    {
        if (value.empty())
            return "an empty port name";
        line_.ports.push_back(value);
        return {};
    }

    std::string SearchTimeout(const std::string& value)
    {
        const std::optional<std::chrono::seconds> seconds = ParseSeconds(value);
        if (!seconds)
            return "search timeout '" + PrintableName(value) +
                   "' is not a whole number of seconds from 0 to " +
                   std::to_string(LongestSearchTimeout.count());
        line_.searchTimeout = *seconds;
        line_.searchTimeoutGiven = true;
        return {};
    }

    std::string WaitPort(const std::string& value)
    {
        const std::optional<std::chrono::seconds> seconds = ParseSeconds(value);
        if (!seconds)
            return "port wait '" + PrintableName(value) + "' is not a whole number of seconds from 0 to " +
                   std::to_string(LongestSearchTimeout.count());
        line_.waitPort = *seconds;
        return {};
    }

    std::string Serial(const std::string& name, const std::string& value)
    {
        given_.push_back(name);
        if (name == "serial") {
            const std::optional<std::uint64_t> word = ParseNumber(value);
            // The HEX file's addresses are bytes: 0x3C00 there is word 0x1E00.
            if (word && *word >= ProgramWords && *word < 2 * ProgramWords)
                return "serial word '" + PrintableName(value) +
                       "' is past program memory (0 to 0x1FFF); as a byte address in the HEX file it is " +
                       (*word % 2 == 1 ? "the high byte of word " : "word ") +
                       download::WordRangeText(
                           {static_cast<std::uint32_t>(*word / 2), static_cast<std::uint32_t>(*word / 2)});
            if (!word || *word >= ProgramWords)
                return "serial word '" + PrintableName(value) +
                       "' is not a program memory word address (0 to 0x1FFF; 0x for hex digits)";
            layout_.firstWord = static_cast<std::uint32_t>(*word);
        } else if (name == "serial-format") {
            const std::optional<SerialFormat> format = SerialFormatNamed(value);
            if (!format)
                return "serial format '" + PrintableName(value) + "' is not retlw, word or ascii-retlw";
            layout_.format = *format;
        } else if (name == "serial-words") {
            const std::optional<std::uint64_t> words = ParseNumber(value);
            if (!words || *words < 1 || *words > MaxSerialWords)
                return "serial words '" + PrintableName(value) + "' is not a count from 1 to " +
                       std::to_string(MaxSerialWords);
            layout_.words = static_cast<std::size_t>(*words);
        } else if (name == "serial-base") {
            if (value != "10" && value != "16")
                return "serial base '" + PrintableName(value) + "' is not 10 or 16";
            layout_.base = value == "10" ? 10 : 16;
        } else if (name == "serial-file") {
            if (value.empty() || value == "-")
                return "the serial file needs a file name";
            line_.serialFile = value;
        } else if (name == "serial-number") {
            const std::optional<std::uint64_t> number = ParseNumber(value);
            if (!number || value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0)
                return "serial number '" + PrintableName(value) + "' is not a decimal number from 0 to " +
                       std::to_string(UINT64_MAX);
            line_.serialNumber = *number;
        } else {
            const std::optional<std::uint64_t> start = ParseNumber(value);
            if (!start || value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0)
                return "serial start '" + PrintableName(value) + "' is not a decimal number from 0 to " +
                       std::to_string(UINT64_MAX - 1);
            if (*start == UINT64_MAX)
                return "serial start '" + PrintableName(value) + "' leaves no number after it";
            line_.serialStart = *start;
        }
        return {};
    }

    bool Given(std::string_view name) const
    {
        return std::find(given_.begin(), given_.end(), name) != given_.end();
    }

    // The serial options as a whole: each companion needs --serial, a number needs
    // its file, and the words must lie in program memory.
    std::string SerialOptionsAgree()
    {
        for (const char* name :
             {"serial-format", "serial-words", "serial-base", "serial-file", "serial-number"})
            if (Given(name) && !Given("serial"))
                return "--" + std::string(name) + " needs --serial WORD";
        if (Given("serial-start") && !Given("serial-file"))
            return "--serial-start needs --serial-file";
        const bool image = !line_.writeImagePath.empty();
        if (image && !Given("serial"))
            return "--write-image needs --serial WORD and the board's number: "
                   "--serial-number N or --serial-file FILE";
        if (!Given("serial"))
            return {};
        if (Given("serial-base") && layout_.format != SerialFormat::AsciiRetlw)
            return "--serial-base is for --serial-format ascii-retlw";
        if (layout_.firstWord + layout_.words > ProgramWords)
            return "serial words " +
                   download::WordRangeText({layout_.firstWord, static_cast<std::uint32_t>(
                                                                   layout_.firstWord + layout_.words - 1)}) +
                   " reach past program memory (0x1FFF)";
        // A dry run names its board; a run takes each board's number from the file.
        if (Given("serial-number") && !line_.check && !image)
            return "--serial-number is for --check and --write-image: a run takes each board's number from "
                   "--serial-file";
        if (image && Given("serial-number") == Given("serial-file"))
            return Given("serial-number") ? "--write-image takes the board's number from --serial-number "
                                            "or --serial-file, not both"
                                          : "--write-image needs the board's number: --serial-number N "
                                            "or --serial-file FILE";
        if (image && Given("serial-start"))
            return "--write-image takes nothing from the serial file and makes none: "
                   "it takes no --serial-start";
        if (!line_.check && !image && line_.serialFile.empty())
            return "--serial needs --serial-file, the file that holds the next number";
        line_.serial = layout_;
        return {};
    }

    // Two ports whose names end alike would share one trace file.
    std::string TraceFilesDiffer() const
    {
        if (line_.tracePath.empty() || line_.tracePath == "-" || line_.ports.size() < 2)
            return {};
        for (std::size_t i = 0; i < line_.ports.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (TracePathFor(line_.tracePath, line_.ports[i]) ==
                    TracePathFor(line_.tracePath, line_.ports[j]))
                    return "ports '" + PrintableName(line_.ports[j]) + "' and '" +
                           PrintableName(line_.ports[i]) + "' would share the trace file '" +
                           PrintableName(TracePathFor(line_.tracePath, line_.ports[i])) + "'";
        return {};
    }

    const std::vector<std::string>& args_;
    CommandLine& line_;
    std::size_t index_ = 0;
    std::vector<std::string> given_;  // the serial options given, by name
    SerialLayout layout_;
};

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line)
{
    return Parser(args, line).Run();
}

std::vector<std::string> ChildArguments(const CommandLine& line, const std::string& port)
{
    std::vector<std::string> args{"--child-report", "--port", port};
    // A station without a limit of its own keeps none in each port's process.
    if (!line.repeat || line.searchTimeoutGiven) {
        args.emplace_back("--search-timeout");
        args.push_back(std::to_string(line.searchTimeout.count()));
    }
    if (line.repeat)
        args.emplace_back("--repeat");
    // One log for the whole station: each line names its port and is appended whole.
    if (!line.logPath.empty()) {
        args.emplace_back("--log");
        args.push_back(line.logPath);
    }
    if (line.noReset)
        args.emplace_back("--no-reset");
    if (line.quiet)
        args.emplace_back("--quiet");
    if (line.verbose)
        args.emplace_back("--verbose");
    if (line.force)
        args.emplace_back("--force");
    if (line.waitPort) {
        args.emplace_back("--wait-port");
        args.push_back(std::to_string(line.waitPort->count()));
    }
    if (!line.tracePath.empty()) {
        args.emplace_back("--trace");
        args.push_back(TracePathFor(line.tracePath, port));
    }
    // Every port numbers its boards from the one file; the parent has made it.
    if (line.serial) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%04X", static_cast<unsigned>(line.serial->firstWord));
        args.insert(args.end(),
                    {"--serial", word, "--serial-format", std::string(SerialFormatName(line.serial->format)),
                     "--serial-words", std::to_string(line.serial->words)});
        if (line.serial->format == SerialFormat::AsciiRetlw)
            args.insert(args.end(), {"--serial-base", std::to_string(line.serial->base)});
        args.insert(args.end(), {"--serial-file", line.serialFile});
    }
    args.emplace_back("--");
    args.push_back(line.hexPath);
    return args;
}

std::string TracePathFor(const std::string& tracePath, const std::string& port)
{
    if (tracePath == "-")
        return tracePath;
    std::string name = port;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    // The extension is the file name's last '.' part; a name that begins with its
    // only '.' has none.
    const std::size_t folderEnd = tracePath.find_last_of('/');
    const std::size_t fileStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    const std::size_t dot = tracePath.find_last_of('.');
    if (dot == std::string::npos || dot <= fileStart)
        return tracePath + "-" + name;
    return tracePath.substr(0, dot) + "-" + name + tracePath.substr(dot);
}

std::string HelpText()
{
    return "Usage: " + ProgramName() +
           " [options] FILE.hex\n"
           "Downloads an Intel HEX file into a PIC microcontroller through its serial\n"
           "bootloader: resets the target, waits for the bootloader, sends every data\n"
           "record and ends the download. Status goes to standard error, one line each.\n"
           "\n"
           "Options:\n"
           "  -p, --port NAME           COM1 to COM6 (mapped through [Ports] of Loader.INI,\n"
           "                            the file --version names) or a device path such as\n"
           "                            /dev/ttyUSB0; default: the Port saved in that\n"
           "                            Loader.INI, else the one USB serial adapter present\n"
           "                            (none or several: exit code 2 with the list). The\n"
           "                            kernel's console is opened only when -p names its\n"
           "                            device path. Give it more than once to\n"
           "                            program several boards at once, one process each;\n"
           "                            their lines are prefixed [NAME] and a summary table\n"
           "                            (port, result, records, seconds) ends on standard output\n"
           "      --search-timeout SECONDS\n"
           "                            give up when no bootloader answered within this long\n"
           "                            (default 60; 0 waits until interrupted)\n"
           "      --no-reset            do not pulse RTS: for boards whose reset is not wired\n"
           "                            to the port (press RESET by hand)\n"
           "      --wait-port SECONDS   wait up to this long for a port that is not there\n"
           "                            yet (a board being plugged in), then go on (0: until\n"
           "                            interrupted); exit code 3 when it does not come\n"
           "      --repeat              production station: program one board after another\n"
           "                            until Ctrl-C, SIGTERM or the end of standard input;\n"
           "                            the search has no limit unless --search-timeout is\n"
           "                            given, and Enter during it gives the board up (no\n"
           "                            bootloader). The next board starts with Enter (a line\n"
           "                            on standard input), or by itself when the port's\n"
           "                            device went away and came back (an adapter on the\n"
           "                            board's cable). A line 'board N: written in S s; W\n"
           "                            written, F failed' follows each board, a summary table\n"
           "                            ends on standard output; a HEX file that changes stops\n"
           "                            the station (exit code 4)\n"
           "      --log FILE            append one JSON line per board to FILE, synced to\n"
           "                            disk (time, station, port, usb_serial, file, sha256,\n"
           "                            board, outcome, code, seconds, records_sent,\n"
           "                            records_acknowledged, message); a log that cannot be\n"
           "                            written stops the run with exit code 2\n"
           "      --serial WORD         give each board its own serial number, written into\n"
           "                            the words from WORD on (0x for hex digits), which the\n"
           "                            image must hold in its data records as placeholders:\n"
           "                            RETLW (0x34kk) for retlw and ascii-retlw, 0x3FFF for\n"
           "                            word (else exit code 4 before the port is opened);\n"
           "                            the log's serial field and the summary name the\n"
           "                            numbers; with --check, the records holding the words\n"
           "      --serial-format retlw|word|ascii-retlw\n"
           "                            retlw (default): one byte of the number a word, low\n"
           "                            byte first, as RETLW (0x34 in the high byte); word: 14\n"
           "                            bits a word, low bits first; ascii-retlw: the digits,\n"
           "                            first digit first, as RETLW characters\n"
           "      --serial-words K      how many words the number takes (default 4)\n"
           "      --serial-base 10|16   the digits of ascii-retlw (default 10)\n"
           "      --serial-file FILE    the file that holds the next number, one line: each\n"
           "                            board takes one when its bootloader answers, and FILE\n"
           "                            then holds the next, on disk before the first packet;\n"
           "                            a number is never given twice, also to stations that\n"
           "                            share FILE; a failed board keeps its number. FILE not\n"
           "                            a number, not a regular file or locked for over 5 s:\n"
           "                            exit code 2\n"
           "      --serial-start N      make FILE holding N first; refused when FILE exists\n"
           "      --serial-number N     with --check or --write-image: the board whose words\n"
           "                            are shown (\"board N receives 0x1E00 = 0x34E8, ...\")\n"
           "      --write-image OUT.hex\n"
           "                            no port: write the image a board would receive (the\n"
           "                            lines a download sends, with its serial words in) to\n"
           "                            OUT.hex, through OUT.hex.new renamed into place, for\n"
           "                            board --serial-number N or the next number of\n"
           "                            --serial-file, which stays in the file untaken\n"
           "      --list-ports          list the serial devices, one a line: the path, then\n"
           "                            usb=VID:PID manufacturer= product= serial= by-id=\n"
           "                            held-by=PID(program) where known; needs no FILE\n"
           "  -q, --quiet               only the port and errors on standard error; no\n"
           "                            progress, no notes\n"
           "  -v, --verbose             one line per record sent: its line, word address,\n"
           "                            word count and the bootloader's reply\n"
           "      --force               send a file that looks damaged as the window would.\n"
           "                            Without it, a file that a download would stop in or\n"
           "                            that looks damaged (a checksum or byte count that does\n"
           "                            not match, a character that is no hex digit, a line\n"
           "                            too short to be a record, no end record, no data\n"
           "                            record, data after the end record) is refused before\n"
           "                            the port is opened, with its findings (exit code 4)\n"
           "      --check FILE.hex...   no port: read each file as a download would and tell\n"
           "                            what it would send (word ranges), what it would leave\n"
           "                            out and why, with the line of each finding (bad\n"
           "                            checksum, split record, odd address or byte count,\n"
           "                            overlap, words from 0x2000 on, skipped records) and\n"
           "                            where it would stop; with -q findings and verdict only\n"
           "      --trace FILE          write every port operation to FILE ('-': standard\n"
           "                            error), one line each with microseconds since the\n"
           "                            port's opening: bytes both ways, read limits, modem\n"
           "                            lines, verdicts, messages. With several ports each\n"
           "                            gets FILE with the port's last name part added\n"
           "                            before the extension (trace-ttyUSB0.txt). A FILE\n"
           "                            that is the HEX file, Loader.INI or the log (also by\n"
           "                            a link) is refused with exit code 2 before it is\n"
           "                            opened;\n"
           "                            when a write to FILE fails (a full disk, a file size\n"
           "                            limit) one line says \"trace incomplete\" and why,\n"
           "                            and the download goes on without the trace\n"
           "  -h, --help                this text\n"
           "  -V, --version             the program's version and the settings file it reads\n"
           "\n"
           "Progress: on a terminal one line redrawn in place (percent of lines read,\n"
           "records sent, elapsed time, bytes per second); otherwise a line every 10 %.\n"
           "Loader.INI is only read, never written. Names and paths are printed as given,\n"
           "or in double quotes with \\xHH escapes when they hold control characters.\n"
           "\n"
           "Exit codes:\n"
           "  0    written\n"
           "  1    write failed (a wrong reply or no reply)\n"
           "  2    bad command line; with several ports also: a port's process could not\n"
           "       start (result \"not started\", the reason follows its [NAME])\n"
           "  3    the port could not be opened (the reason follows the message)\n"
           "  4    the HEX file could not be read or has a bad line\n"
           "  5    no bootloader answered within the search timeout\n"
           "  6    --check: the files can be sent, with warnings (4: a download would refuse\n"
           "       a file or stop at a bad line)\n"
           "  130  interrupted (SIGINT, SIGTERM or SIGHUP): the run ends as a cancel does,\n"
           "       the port is closed and its lines lowered\n"
           "With several ports: 0 when every port was written, else the highest code.\n"
           "With --repeat: 0 when every board was written, else the highest code of a\n"
           "failed board; 130 when an interrupt came while a board was being written; 4\n"
           "when the HEX file changed, 2 when the log or the serial file could not be\n"
           "written.\n";
}

std::string VersionText(const std::string& settingsPath)
{
    return ProgramName() + " " + DOWNLOADER_VERSION + "\nsettings file: " +
           (settingsPath.empty() ? "none (the program's own folder is unknown)"
                                 : PrintableName(settingsPath)) +
           "\n";
}

}  // namespace cli
