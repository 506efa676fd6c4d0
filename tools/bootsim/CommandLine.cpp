// Parsing the bootsim program's arguments into simulator options and outputs.
// Every number is checked: a bad value is an error, never a silent default.
#include "tools/bootsim/CommandLine.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace bootsim {

namespace {

bool ToCount(const std::string& text, std::size_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool ToNumber(const std::string& text, double& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value) &&
           value >= 0;
}

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line)
{
    Options& o = line.options;
    using Flag = std::function<void()>;
    using Valued = std::function<bool(const std::string&)>;
    auto count = [](std::size_t& target, bool positive) -> Valued {
        return [&target, positive](const std::string& v) {
            return ToCount(v, target) && (!positive || target > 0);
        };
    };
    auto millis = [](auto& target) -> Valued {
        return [&target](const std::string& v) {
            double ms = 0;
            if (!ToNumber(v, ms)) return false;
            target = std::chrono::duration_cast<std::remove_reference_t<decltype(target)>>(
                std::chrono::duration<double, std::milli>(ms));
            return true;
        };
    };
    auto text = [](std::string& target) -> Valued {
        return [&target](const std::string& v) {
            target = v;
            return !v.empty();
        };
    };
    const std::map<std::string, Flag> flags = {
        {"--help", [&] { line.help = true; }},
        {"--summary", [&] { line.summary = true; }},
        {"--paced", [&] { o.paced = true; }},
        {"--silent", [&] { o.silent = true; }},
        {"--wrong-search-byte", [&] { o.wrongSearchByte = true; }},
        {"--noise", [&] { o.noise = true; }},
        {"--extra-bytes", [&] { o.extraBytes = true; }},
        {"--no-end-reply", [&] { o.noEndReply = true; }},
    };
    const std::map<std::string, Valued> valued = {
        {"--link", text(line.link)},
        {"--image", text(line.image)},
        {"--compare", text(line.compare)},
        {"--log", text(o.logPath)},
        {"--flash-ms-per-word", millis(o.flashTimePerWord)},
        {"--answer-after-ms", millis(o.answerAfter)},
        {"--answer-after-searches", count(o.answerAfterSearches, false)},
        {"--gap-ms", millis(o.packetGap)},
        {"--noise-after-ms", millis(o.noisePause)},
        {"--wrong-reply-to", count(o.wrongReplyTo, true)},
        {"--short-reply-to", count(o.shortReplyTo, true)},
        {"--late-reply-to", count(o.lateReplyTo, true)},
        {"--vanish-after", count(o.vanishAfter, true)},
        {"--vanish-after-searches", count(o.vanishAfterSearches, true)},
        {"--timeout",
         [&](const std::string& v) {
             double seconds = 0;
             if (!ToNumber(v, seconds) || seconds <= 0) return false;
             o.sessionLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::duration<double>(seconds));
             return true;
         }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (auto eq = name.find('='); eq != std::string::npos && name.starts_with("--")) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (auto f = flags.find(name); f != flags.end() && !inlineValue) {
            f->second();
            continue;
        }
        auto v = valued.find(name);
        if (v == valued.end()) {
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
    }
    return {};
}

std::string HelpText()
{
    return R"(Usage: bootsim [options]
A simulated PIC serial bootloader on a pseudo-terminal. The first line of output
is the device path for the host to open. The session ends with the host's end
command (0xED), after which the outputs are written and bootsim exits.

Outputs:
  --link PATH               make PATH a symlink to the device (removed at exit)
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

Exit codes:
  0  the host sent the end command (and the image matches the --compare file)
  1  the image differs from the --compare file
  2  bad command line, or a file could not be read or written
  3  --timeout passed before the end command
  4  the session ended otherwise (--vanish-after, a signal, a line failure)
)";
}

}  // namespace bootsim
