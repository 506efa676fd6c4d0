// Parsing the bootsim program's arguments into simulator options and outputs.
// Every number is checked: a bad value is an error, never a silent default.
#include "tools/bootsim/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace bootsim {

namespace {

using Flag = std::function<void()>;
using Valued = std::function<bool(const std::string&)>;

struct OptionTable {
    std::map<std::string, Flag> flags;
    std::map<std::string, Valued> valued;
};

bool ToCount(const std::string& text, std::size_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool ToNumber(const std::string& text, double& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value) && value >= 0;
}

Valued Count(std::size_t& target, bool positive)
{
    return
        [&target, positive](const std::string& v) { return ToCount(v, target) && (!positive || target > 0); };
}

template <typename Duration> Valued Millis(Duration& target)
{
    return [&target](const std::string& v) {
        double ms = 0;
        if (!ToNumber(v, ms))
            return false;
        target = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
        return true;
    };
}

Valued Text(std::string& target)
{
    return [&target](const std::string& v) {
        target = v;
        return !v.empty();
    };
}

// The fault options, each setting `o`: on the command line they are every
// board's faults, and a --board-faults entry names one for a single board.
OptionTable FaultOptions(Options& o)
{
    return {
        {
            {"--silent", [&o] { o.silent = true; }},
            {"--wrong-search-byte", [&o] { o.wrongSearchByte = true; }},
            {"--noise", [&o] { o.noise = true; }},
            {"--extra-bytes", [&o] { o.extraBytes = true; }},
            {"--no-end-reply", [&o] { o.noEndReply = true; }},
        },
        {
            {"--noise-after-ms", Millis(o.noisePause)},
            {"--wrong-reply-to", Count(o.wrongReplyTo, true)},
            {"--short-reply-to", Count(o.shortReplyTo, true)},
            {"--late-reply-to", Count(o.lateReplyTo, true)},
            {"--vanish-after", Count(o.vanishAfter, true)},
            {"--vanish-after-searches", Count(o.vanishAfterSearches, true)},
        },
    };
}

// Adds one BOARD:FAULT[=VALUE] entry to its board's options, which start as
// `base`; an error text when the entry is not sound.
std::string AddBoardFault(const std::string& entry, const CommandLine& line,
                          std::map<std::size_t, Options>& boards)
{
    const std::string quoted = "--board-faults entry \"" + entry + "\"";
    const auto colon = entry.find(':');
    if (entry.empty()) {
        return "--board-faults has an empty entry";
    }
    if (colon == std::string::npos) {
        return "bad " + quoted + ": expected BOARD:FAULT, as in 3:silent";
    }
    std::size_t board = 0;
    if (!ToCount(entry.substr(0, colon), board) || board == 0) {
        return "bad " + quoted + ": the board is a number from 1";
    }
    if (board > line.boards) {
        return "bad " + quoted + ": board " + std::to_string(board) + " is past --boards " +
               std::to_string(line.boards);
    }
    std::string fault = entry.substr(colon + 1);
    std::string value;
    const auto eq = fault.find('=');
    const bool hasValue = eq != std::string::npos;
    if (hasValue) {
        value = fault.substr(eq + 1);
        fault = fault.substr(0, eq);
    }
    Options& options = boards.try_emplace(board, line.options).first->second;
    const OptionTable faults = FaultOptions(options);
    if (auto f = faults.flags.find("--" + fault); f != faults.flags.end()) {
        if (hasValue) {
            return "bad " + quoted + ": the fault " + fault + " takes no value";
        }
        f->second();
        return {};
    }
    auto v = faults.valued.find("--" + fault);
    if (v == faults.valued.end()) {
        return "bad " + quoted + ": no fault is called \"" + fault + "\"";
    }
    if (!hasValue) {
        return "bad " + quoted + ": the fault " + fault + " needs =VALUE";
    }
    if (!v->second(value)) {
        return "bad " + quoted + ": bad value for the fault " + fault + ": " + value;
    }
    return {};
}

// Exit codes from the least to the worst.
constexpr int ExitRank[] = {ExitEnded, ExitDiffers, ExitTimedOut, ExitNoEnd, ExitUsage};

int Rank(int code)
{
    for (std::size_t i = 0; i < std::size(ExitRank); ++i) {
        if (ExitRank[i] == code)
            return static_cast<int>(i);
    }
    return static_cast<int>(std::size(ExitRank));
}

}  // namespace

int WorseExit(int a, int b)
{
    return Rank(b) > Rank(a) ? b : a;
}

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line)
{
    Options& o = line.options;
    std::vector<std::string> boardFaults;
    std::set<std::string> given;
    OptionTable table = FaultOptions(o);
    table.flags.insert({
        {"--help", [&] { line.help = true; }},
        {"--summary", [&] { line.summary = true; }},
        {"--paced", [&] { o.paced = true; }},
        {"--unplug-between", [&] { line.unplugBetween = true; }},
    });
    table.valued.insert({
        {"--link", Text(line.link)},
        {"--image", Text(line.image)},
        {"--compare", Text(line.compare)},
        {"--log", Text(o.logPath)},
        {"--flash-ms-per-word", Millis(o.flashTimePerWord)},
        {"--answer-after-ms", Millis(o.answerAfter)},
        {"--answer-after-searches", Count(o.answerAfterSearches, false)},
        {"--gap-ms", Millis(o.packetGap)},
        {"--boards", Count(line.boards, true)},
        {"--next-board-after-ms", Millis(line.nextBoardAfter)},
        {"--board-faults",
         [&](const std::string& v) {
             boardFaults.push_back(v);
             return !v.empty();
         }},
        {"--timeout",
         [&](const std::string& v) {
             double seconds = 0;
             if (!ToNumber(v, seconds) || seconds <= 0)
                 return false;
             o.sessionLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::duration<double>(seconds));
             return true;
         }},
    });
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (auto eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (auto f = table.flags.find(name); f != table.flags.end() && !inlineValue) {
            f->second();
            given.insert(name);
            continue;
        }
        auto v = table.valued.find(name);
        if (v == table.valued.end()) {
            return "unknown option " + args[i];
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return name + " needs a value";
            }
            value = args[++i];
        }
        if (!v->second(value)) {
            return "bad value for " + name + ": " + value;
        }
        given.insert(name);
    }

    for (const char* name : {"--next-board-after-ms", "--unplug-between", "--board-faults"}) {
        if (given.contains(name) && line.boards == 0) {
            return std::string(name) + " needs --boards";
        }
    }
    if (line.unplugBetween && line.link.empty()) {
        return "--unplug-between needs --link";
    }
    // Entries are taken after every other option, so that a board's options hold
    // the options given after them too.
    for (const std::string& list : boardFaults) {
        std::size_t from = 0;
        for (;;) {
            const auto comma = list.find(',', from);
            const std::string entry = list.substr(from, comma - from);
            if (std::string error = AddBoardFault(entry, line, line.boardOptions); !error.empty()) {
                return error;
            }
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
    }
    return {};
}

std::string BoardImagePath(const std::string& image, std::size_t board)
{
    const std::filesystem::path path(image);
    std::filesystem::path named = path.stem();
    // Two appends: GCC 12 sees a false overlap (-Wrestrict) in "-" + std::to_string(board).
    named += "-";
    named += std::to_string(board);
    named += path.extension();
    return (path.parent_path() / named).string();
}

std::string ProgramName(std::string_view argv0)
{
    const std::size_t slash = argv0.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    // The name starts lines of their own: a control byte in it could forge or hide one.
    const bool printable =
        !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < '\x7f'; });
    return printable ? std::string(name) : "bootsim";
}

std::string HelpText(const std::string& program)
{
    return "Usage: " + program + R"( [options]
A simulated PIC serial bootloader on a pseudo-terminal. The first line of output
is the device path for the host to open. The session ends with the host's end
command (0xED), after which the outputs are written and the program exits.

Outputs:
  --link PATH               make PATH a symlink to the device (removed at exit);
                            anything already at PATH is refused and left alone
  --image FILE.hex          write the received flash words as Intel HEX at the end
  --compare FILE.hex        compare the received words with the file's program
                            words (byte addresses below 0x4000) and print
                            "image matches ..." or "image differs ..."
  --summary                 print one line: packets, words, errors, seconds
  --log FILE                one line per command received or sent, as it happens
  --timeout SECONDS         end the session after this long (exit code 3)

Real-world timing:
  --paced                   every byte sent and received takes 520.8 us (19200 baud)
  --flash-ms-per-word X     flash write time per word before a write is answered
  --answer-after-ms X       answer the search only once X ms have passed (RESET)
  --answer-after-searches N leave the first N search bytes unanswered (RESET)
  --gap-ms X                a write packet that stalls this long is truncated
                            (default 100)

Faults (packet numbers count write packets from 1):
  --silent                  never answer anything
  --wrong-search-byte       answer the search with 0xEC
  --wrong-reply-to N        answer packet N with E4 E7
  --short-reply-to N        answer packet N with E7 alone
  --late-reply-to N         answer packet N after 1300 ms
  --noise                   send stray bytes between exchanges: after an answer,
                            once the host has taken it and then sent nothing for
                            --noise-after-ms; a host that goes on sooner gets none
  --noise-after-ms X        that quiet time (default 5; below the host's own gap
                            the noise can land after its purge, as on a real line)
  --extra-bytes             follow every answer with stray bytes
  --vanish-after N          hang the line up after answering packet N, and exit
  --vanish-after-searches N hang the line up at search command N, unanswered, and exit
  --no-end-reply            leave the end command unanswered

A line of boards (a production line, one board after another on one device):
  --boards N                serve N boards in turn; each starts with an empty
                            flash, fresh counters and its own faults
  --next-board-after-ms X   the operator's swap: after a board ends, answer the
                            search again only after X ms (default 0)
  --unplug-between          remove the --link when a board ends and make it again
                            when the next board is ready (needs --link)
  --board-faults LIST       faults of single boards, as comma-separated
                            BOARD:FAULT entries: FAULT is a fault option without
                            its "--", with =VALUE when it takes one, one fault an
                            entry, e.g. 3:silent,5:wrong-reply-to=2,5:noise
  A board ends with the end command once the host has closed the device (at most
  3 s later); or, when the host's run failed, when the host closes the device it
  had open while the board was on the line. Bytes the host sends between boards
  are dropped. A board that vanishes hangs its line up and the next board comes
  on a new device; only --link follows it. The other options apply to every
  board: --image FILE.hex writes each board's image to FILE-1.hex, FILE-2.hex,
  ... as soon as that board ends; --compare and --summary print one line per
  board ("board 2: image matches ..."); --timeout ends the whole line.

Exit codes:
  0  the host sent the end command (and the image matches the --compare file)
  1  the image differs from the --compare file
  2  bad command line, or a file could not be read or written
  3  --timeout passed before the end command
  4  the session ended otherwise (--vanish-after, a signal, a line failure, or
     on a line of boards the host closed the device without the end command)
  With --boards: 0 when every board ended with the end command (and matches),
  else the worst board's code, worst first: 2, 4, 3, 1.
)";
}

}  // namespace bootsim
