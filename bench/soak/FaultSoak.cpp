// The random-fault soak: many downloads in one process, each to its own simulated target
// with one fault drawn at random, checked against what that fault must do to the run.
// Run: build-*/bench/bench_fault_soak [--seed N] [--runs N]   (500 runs unless told)
// Exit 0: every run ended as its fault decides and nothing grew; 1: a mismatch or growth;
// 2: the soak could not run (no HEX file, no pseudo-terminal, bad arguments).
//
// The file: 40 data records of 16 bytes from word 0, so 40 write packets of 8 words,
// packet n holding words 8(n-1) to 8n-1; its configuration word and EEPROM data lie at
// word 0x2000 and above and never reach the target. N is drawn from 1 to 40.
//
// fault              outcome          packets  words    refused  ends  last message / the one before
// none               Written          40       320      0        1     written / writing
// silent             SearchTimedOut   0        0        0        0     search timeout / press reset
// wrong search byte  SearchTimedOut   0        0        0        0     search timeout / press reset
// wrong reply to N   ExchangeFailed   N        8N       0        0     write failed / writing
// short reply to N   ExchangeFailed   N        8N       0        0     write failed / writing
// late reply to N    ExchangeFailed   N        8N       0        0     write failed / comm timeout
// gap in N           ExchangeFailed   N        8(N-1)   1        0     write failed / writing
// vanish after N     ExchangeFailed   N        8N       0        0     write failed / comm timeout
// noise              as none, or:
//                    ExchangeFailed   k        8k       0        0 *   write failed / writing
//   * 0 or 1 when k is 40
// written: "File Written Correctly.", writing: "Writing.", search timeout: "Search for
// bootloader Timeout ERROR.", press reset: "Press RESET on the Target PIC.", write failed:
// "Write Failed.", comm timeout: "Communication Timeout ERROR.". Packets, words, refused and
// ends are the target's counters (Stats: packets, words, errors, ends). Besides: one search in
// every run but silent and wrong search byte; no stray bytes at the target but, in a gap run,
// at most the rest of packet N; a written run ends the target's session by the end command,
// a vanish run by its vanishing.
//
// Why, from the target's code and the engine's rules:
// - The target stores a good packet's words when it judges the packet, before a reply
//   fault acts, so a wrong, short or late reply to packet N leaves N packets stored; the
//   engine sends nothing after the exchange that failed and retries nothing.
// - A short reply is one byte: something came, so the failure has no time-out message.
// - A late reply comes 1300 ms on, past the 1200 ms a 2-byte read may wait: nothing came.
// - Vanish after N answers packet N right and closes the line; packet N+1 (the end
//   command when N is 40) then gets nothing within its read limit.
// - Silent and wrong search byte: only 0xEB answers the search, so the search limit ends
//   the run; the target has counted at least one search and taken no packet.
// - The image the target holds is, word for word, the file's first packets that it stored.
//
// The gap: the engine writes each packet with one WriteCom, and no Host event comes
// between a packet's bytes, so the engine itself cannot pause inside a packet. The pause is
// put into the line instead: the engine's port forwards every call to the ComPort, but for
// packet N writes the first bytes, waits 300 ms, three times the target's 100 ms packet gap,
// then writes the rest. The target truncates the packet at its gap, counts it refused, answers
// E7 EE before the rest arrives, and takes the rest as stray bytes; the cut comes after the
// packet's last byte that the target would take as a command (E3, EA, ED), so that the rest
// cannot start a command of its own.
//
// Noise: three stray bytes (55 E4 E7) once the host has taken an answer and then stayed
// quiet for the noise pause. A host that sends its next command at once gets none, so in
// noise runs the host also holds each event pump a while, as a window busy with its events
// does; both times are drawn from 0 to 1 ms, so that the noise comes before the next
// exchange, at its start, or not at all. Noise before the host's purge is dropped and the
// run is as faultless; noise after it is read as the reply, which is never right for a
// write packet (it starts 55, or E4, or E7 E7), so the run fails at packet k with k packets
// stored. For the end command a lone E4 left by a purge between the noise bytes is the right
// answer, and the run is as faultless; any other noise there fails it with all 40 stored.
#include "ProcessFigures.h"
#include "download/Engine.h"
#include "download/Protocol.h"
#include "serial/ComPort.h"
#include "tools/bootsim/Protocol.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using download::RunOutcome;

constexpr int DefaultRuns = 500;
constexpr std::size_t Records = 40;
// 16-byte records are 8 words each: one packet a record, none split.
constexpr std::size_t FilePackets = Records;
constexpr std::size_t WordsPerPacket = 8;
// Long enough for the search to poll a few times, short enough that the runs of the two
// faults (in nine) that never find the bootloader keep the soak within minutes.
constexpr std::chrono::milliseconds SearchLimit{500};
constexpr long MemoryGrowthLimitKiB = 1024;
constexpr int AllocatorThreshold = 128 * 1024;  // glibc's starting mmap and trim thresholds
constexpr std::chrono::microseconds LongestNoisePause{1000};
constexpr std::chrono::microseconds LongestPumpPause{1000};
// The target's own packet gap three times over: a target thread that wakes late still sees
// the gap.
const std::chrono::milliseconds StallLength = 3 * bootsim::Options{}.packetGap;

enum class Fault {
    None,
    Silent,
    WrongSearchByte,
    WrongReply,
    ShortReply,
    LateReply,
    Noise,
    Gap,
    Vanish
};
constexpr Fault AllFaults[] = {Fault::None,       Fault::Silent,     Fault::WrongSearchByte,
                               Fault::WrongReply, Fault::ShortReply, Fault::LateReply,
                               Fault::Noise,      Fault::Gap,        Fault::Vanish};

const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Silent: return "silent";
    case Fault::WrongSearchByte: return "wrong search byte";
    case Fault::WrongReply: return "wrong reply to N";
    case Fault::ShortReply: return "short reply to N";
    case Fault::LateReply: return "late reply to N";
    case Fault::Noise: return "noise";
    case Fault::Gap: return "gap in N";
    case Fault::Vanish: return "vanish after N";
    }
    return "?";
}

bool HasPacket(Fault fault)
{
    return fault == Fault::WrongReply || fault == Fault::ShortReply || fault == Fault::LateReply ||
           fault == Fault::Gap || fault == Fault::Vanish;
}

const char* OutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::NotStarted: return "NotStarted";
    case RunOutcome::PortNotOpened: return "PortNotOpened";
    case RunOutcome::SearchCancelled: return "SearchCancelled";
    case RunOutcome::SearchTimedOut: return "SearchTimedOut";
    case RunOutcome::PortGone: return "PortGone";
    case RunOutcome::Written: return "Written";
    case RunOutcome::BadLine: return "BadLine";
    case RunOutcome::FileChanged: return "FileChanged";
    case RunOutcome::ImageRefused: return "ImageRefused";
    case RunOutcome::ExchangeFailed: return "ExchangeFailed";
    case RunOutcome::Cancelled: return "Cancelled";
    }
    return "?";
}

struct Draw {
    Fault fault = Fault::None;
    std::size_t packet = 0;  // N, for the faults that have one
    double cut = 0;          // where in packet N the gap falls, 0 to 1 over the clean places
    std::chrono::microseconds noisePause{0};
    std::chrono::microseconds pumpPause{0};  // the host's, in each event pump

    std::string Text() const
    {
        std::string text = FaultName(fault);
        if (HasPacket(fault))
            text += " (N = " + std::to_string(packet) + ")";
        if (fault == Fault::Noise)
            text += " (noise pause " + std::to_string(noisePause.count()) + " us, pump pause " +
                    std::to_string(pumpPause.count()) + " us)";
        return text;
    }
};

// A window that shows nothing and whose pulse ends at once, keeping every message of the
// run: the last two tell how it ended.
class SoakHost : public download::Host {
public:
    void ShowMessage(const download::Message& message) override { messages.emplace_back(message.text); }
    void SetProgress(int) override {}
    void PumpEvents() override
    {
        if (pumpPause.count() > 0)
            std::this_thread::sleep_for(pumpPause);
    }
    void PulseWait() override {}
    std::string PortName() override { return port; }
    void ShowDiagnostic(std::string_view) override {}

    std::string port;
    std::vector<std::string> messages;
    std::chrono::microseconds pumpPause{0};
};

// The line between the engine and the ComPort: every call passes through unchanged, but
// the write packet it is told of reaches the target in two parts with a stall between.
class StallingLine final : public serial::Port {
public:
    explicit StallingLine(serial::Port& port) : port_(port) {}

    // For the next run: stall inside write packet `packet` (0: never) at `cut`.
    void Arm(std::size_t packet, double cut)
    {
        stallPacket_ = packet;
        cut_ = cut;
        writePackets_ = 0;
        tailBytes_ = 0;
    }
    // The bytes of the stalled packet that came after the stall; 0 when none did.
    std::size_t TailBytes() const { return tailBytes_; }

    serial::OpenResult OpenCom(const std::string& name) override { return port_.OpenCom(name); }
    void CloseCom() override { port_.CloseCom(); }
    void SelectTimeouts(const serial::CommTimeouts& profile) override { port_.SelectTimeouts(profile); }
    bool PurgeCom() override { return port_.PurgeCom(); }
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override { return port_.ReadCom(buffer); }
    void SetDTR() override { port_.SetDTR(); }
    void ClearDTR() override { port_.ClearDTR(); }
    void SetRTS() override { port_.SetRTS(); }
    void ClearRTS() override { port_.ClearRTS(); }
    std::string OpenFailureDetail() const override { return port_.OpenFailureDetail(); }
    bool DeviceGone() const override { return port_.DeviceGone(); }

    void WriteCom(std::span<const std::uint8_t> bytes) override
    {
        if (bytes.empty() || bytes[0] != download::CmdWrite || ++writePackets_ != stallPacket_) {
            port_.WriteCom(bytes);
            return;
        }
        std::size_t first = 1;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if (bytes[i] == bootsim::CmdSearch || bytes[i] == bootsim::CmdWrite ||
                bytes[i] == bootsim::CmdEnd)
                first = i + 1;
        // A packet that ends in a command byte has no clean place; the run's check finds
        // the missing stall.
        if (first >= bytes.size()) {
            port_.WriteCom(bytes);
            return;
        }
        const std::size_t places = bytes.size() - first;
        const std::size_t cut =
            first + std::min(places - 1, static_cast<std::size_t>(cut_ * static_cast<double>(places)));
        port_.WriteCom(bytes.first(cut));
        std::this_thread::sleep_for(StallLength);
        port_.WriteCom(bytes.subspan(cut));
        tailBytes_ = bytes.size() - cut;
    }

private:
    serial::Port& port_;
    std::size_t stallPacket_ = 0;
    double cut_ = 0;
    std::size_t writePackets_ = 0;
    std::size_t tailBytes_ = 0;
};

struct Seen {
    RunOutcome outcome = RunOutcome::NotStarted;
    std::string thrown;  // what Programing threw, if it did
    std::vector<std::string> messages;
    bootsim::Counters stats;
    std::map<std::uint16_t, std::uint16_t> words;
    bootsim::EndReason reason = bootsim::EndReason::Running;
    std::size_t tailBytes = 0;
};

struct Expected {
    RunOutcome outcome;
    std::string_view last;
    std::string_view before;
    std::size_t packets;
    std::size_t storedPackets;
    std::size_t refused;
    std::size_t ends;
};

constexpr std::string_view PressReset = download::PressResetMessage.text;
constexpr std::string_view Writing = download::WritingMessage.text;
constexpr std::string_view Timeout = download::CommunicationTimeoutMessage.text;
constexpr std::string_view WriteFailed = download::WriteFailedMessage.text;

Expected Expect(const Draw& draw, const Seen& seen)
{
    const Expected written{
        RunOutcome::Written, download::WrittenMessage.text, Writing, FilePackets, FilePackets, 0, 1};
    const Expected notFound{
        RunOutcome::SearchTimedOut, download::SearchTimedOutMessage.text, PressReset, 0, 0, 0, 0};
    const std::size_t n = draw.packet;
    switch (draw.fault) {
    case Fault::None: return written;
    case Fault::Silent:
    case Fault::WrongSearchByte: return notFound;
    case Fault::WrongReply:
    case Fault::ShortReply: return {RunOutcome::ExchangeFailed, WriteFailed, Writing, n, n, 0, 0};
    case Fault::LateReply:
    case Fault::Vanish: return {RunOutcome::ExchangeFailed, WriteFailed, Timeout, n, n, 0, 0};
    case Fault::Gap: return {RunOutcome::ExchangeFailed, WriteFailed, Writing, n, n - 1, 1, 0};
    case Fault::Noise: {
        if (seen.outcome == RunOutcome::Written)
            return written;
        // Where the noise struck is the run's own: the packets the target took say it.
        const std::size_t k = seen.stats.packets;
        const std::size_t ends = k == FilePackets ? seen.stats.ends : 0;
        return {RunOutcome::ExchangeFailed, WriteFailed, Writing, k, k, 0, ends};
    }
    }
    return written;
}

// What differs from the rules, one clause each; empty when the run ended as it must.
std::string Compare(const Draw& draw, const Seen& seen)
{
    if (!seen.thrown.empty())
        return "threw: " + seen.thrown;
    const Expected want = Expect(draw, seen);
    std::string differences;
    const auto differ = [&differences](const std::string& what) {
        differences += (differences.empty() ? "" : "; ") + what;
    };
    const auto count = [&differ](const char* name, std::size_t got, std::size_t wanted) {
        if (got != wanted)
            differ(std::string(name) + " " + std::to_string(got) + ", expected " + std::to_string(wanted));
    };
    const auto message = [&seen](std::size_t fromEnd) {
        return seen.messages.size() >= fromEnd ? seen.messages[seen.messages.size() - fromEnd]
                                               : std::string("(none)");
    };

    if (seen.outcome != want.outcome)
        differ(std::string("outcome ") + OutcomeName(seen.outcome) + ", expected " +
               OutcomeName(want.outcome));
    if (message(1) != want.last)
        differ("last message \"" + message(1) + "\", expected \"" + std::string(want.last) + "\"");
    if (message(2) != want.before)
        differ("message before it \"" + message(2) + "\", expected \"" + std::string(want.before) + "\"");
    count("packets", seen.stats.packets, want.packets);
    count("words", seen.stats.words, want.storedPackets * WordsPerPacket);
    count("refused", seen.stats.errors, want.refused);
    count("end commands", seen.stats.ends, want.ends);

    const bool searchFails = draw.fault == Fault::Silent || draw.fault == Fault::WrongSearchByte;
    if (searchFails ? seen.stats.searches == 0 : seen.stats.searches != 1)
        differ("searches " + std::to_string(seen.stats.searches) + ", expected " +
               (searchFails ? "1 or more" : "1"));

    std::size_t wrongWords = 0;
    for (const auto& [address, value] : seen.words)
        if (address >= want.storedPackets * WordsPerPacket || value != hexgen::SampleWord(address))
            ++wrongWords;
    if (wrongWords > 0 || seen.words.size() != want.storedPackets * WordsPerPacket)
        differ("image of " + std::to_string(seen.words.size()) + " words, " + std::to_string(wrongWords) +
               " not the file's first " + std::to_string(want.storedPackets * WordsPerPacket));

    if (draw.fault == Fault::Gap) {
        if (seen.tailBytes == 0)
            differ("packet N had no place to stall");
        if (seen.stats.strayReceived > seen.tailBytes)
            differ("stray bytes " + std::to_string(seen.stats.strayReceived) + ", more than the " +
                   std::to_string(seen.tailBytes) + " after the stall");
    } else if (seen.stats.strayReceived != 0) {
        differ("stray bytes " + std::to_string(seen.stats.strayReceived) + ", expected 0");
    }
    if (draw.fault == Fault::Noise && seen.outcome != RunOutcome::Written) {
        if (seen.stats.noiseSent == 0)
            differ("failed with no noise sent");
        // Noise follows an answer, and the search's is the first: it can strike a packet's
        // exchange or the end command's, never the search.
        if (seen.stats.packets == 0)
            differ("failed before the first packet");
    }
    if (want.outcome == RunOutcome::Written && seen.reason != bootsim::EndReason::EndCommand)
        differ(std::string("target ended by ") + bootsim::Describe(seen.reason) +
               ", expected the end command");
    if (draw.fault == Fault::Vanish && seen.reason != bootsim::EndReason::Vanished)
        differ(std::string("target ended by ") + bootsim::Describe(seen.reason) + ", expected to vanish");
    return differences;
}

// The outcome as the table counts it: noise runs apart by what the noise did.
std::string TableOutcome(const Draw& draw, const Seen& seen)
{
    std::string text = seen.thrown.empty() ? OutcomeName(seen.outcome) : "threw";
    if (draw.fault != Fault::Noise)
        return text;
    if (seen.outcome != RunOutcome::Written)
        return text + ", noise taken as a reply";
    return text + (seen.stats.noiseSent > 0 ? ", noise sent, no harm" : ", no noise sent");
}

bootsim::Options TargetOptions(const Draw& draw)
{
    bootsim::Options options;
    options.sessionLimit = 60s;
    switch (draw.fault) {
    case Fault::None:
    case Fault::Gap: break;
    case Fault::Silent: options.silent = true; break;
    case Fault::WrongSearchByte: options.wrongSearchByte = true; break;
    case Fault::WrongReply: options.wrongReplyTo = draw.packet; break;
    case Fault::ShortReply: options.shortReplyTo = draw.packet; break;
    case Fault::LateReply: options.lateReplyTo = draw.packet; break;
    case Fault::Noise:
        options.noise = true;
        options.noisePause = draw.noisePause;
        break;
    case Fault::Vanish: options.vanishAfter = draw.packet; break;
    }
    return options;
}

Draw DrawFault(std::mt19937_64& random)
{
    Draw draw;
    draw.fault = AllFaults[std::uniform_int_distribution<std::size_t>(0, std::size(AllFaults) - 1)(random)];
    if (HasPacket(draw.fault))
        draw.packet = std::uniform_int_distribution<std::size_t>(1, FilePackets)(random);
    if (draw.fault == Fault::Gap)
        draw.cut = std::uniform_real_distribution<double>(0, 1)(random);
    if (draw.fault == Fault::Noise) {
        draw.noisePause = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, LongestNoisePause.count())(random));
        draw.pumpPause = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, LongestPumpPause.count())(random));
    }
    return draw;
}

using soak::Figures;

Figures MeasureTrimmed()
{
    // Freed memory the allocator still keeps for reuse would read as growth; handed back
    // first, what stays resident is what the runs still hold.
    ::malloc_trim(0);
    return soak::Measure();
}

bool ParseCount(std::string_view text, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t seed = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    std::uint64_t runs = DefaultRuns;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool valued = (argument == "--seed" || argument == "--runs") && i + 1 < argc;
        std::uint64_t value = 0;
        if (!valued || !ParseCount(argv[++i], value) || (argument == "--runs" && value == 0)) {
            std::cerr << "usage: bench_fault_soak [--seed N] [--runs N]\n";
            return 2;
        }
        (argument == "--seed" ? seed : runs) = value;
    }
    std::cout << "seed " << seed << ", " << runs << " runs" << std::endl;
    // Each target keeps a log line per command, thousands of them in a wrong-search-byte
    // run. Once such a log's block is freed, glibc would raise its mmap and trim thresholds
    // to that size and keep as much free memory resident from then on, which reads as
    // growth; held at their defaults, large blocks go back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, AllocatorThreshold);
    ::mallopt(M_TRIM_THRESHOLD, AllocatorThreshold);

    char path[] = "/tmp/bench-fault-soak-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        std::cerr << "cannot create the HEX file\n";
        return 2;
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});

    SoakHost host;
    serial::ComPort port;
    StallingLine line(port);
    download::RunFlags flags;
    download::Engine engine(host, line, flags);
    download::RunOptions runOptions;
    runOptions.searchLimit = SearchLimit;
    engine.SetOptions(runOptions);

    std::mt19937_64 random(seed);
    std::map<std::pair<std::string, std::string>, int> table;
    std::vector<std::string> mismatches;
    std::vector<std::pair<std::uint64_t, Figures>> figures;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t run = 1; run <= runs; ++run) {
        const Draw draw = DrawFault(random);
        Seen seen;
        try {
            bootsim::Simulator target(TargetOptions(draw));
            target.Start();
            host.port = target.SlavePath();
            host.messages.clear();
            host.pumpPause = draw.pumpPause;
            line.Arm(draw.fault == Fault::Gap ? draw.packet : 0, draw.cut);
            try {
                seen.outcome = engine.Programing(path);
            } catch (const std::exception& error) {
                seen.thrown = error.what();
            }
            // The target ends its session just after the host has its answer to the end
            // command; the counters are read once it has stopped taking bytes.
            if (seen.outcome == RunOutcome::Written)
                target.WaitForEnd(2s);
            target.Stop();
            seen.messages = host.messages;
            seen.stats = target.Stats();
            seen.words = target.Image().Words();
            seen.reason = target.Reason();
            seen.tailBytes = line.TailBytes();
        } catch (const std::exception& error) {
            std::cerr << "run " << run << ": the target could not start: " << error.what() << '\n';
            ::unlink(path);
            return 2;
        }
        ++table[{FaultName(draw.fault), TableOutcome(draw, seen)}];
        if (const std::string differences = Compare(draw, seen); !differences.empty())
            mismatches.push_back("run " + std::to_string(run) + ", " + draw.Text() + ": " + differences);
        if (run == 1 || run == 100 || run == runs) {
            const Figures now = MeasureTrimmed();
            figures.emplace_back(run, now);
            std::cout << "after run " << run << ": " << now.descriptors << " open descriptors, VmRSS "
                      << now.residentKiB << " kB" << std::endl;
        }
    }
    ::unlink(path);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

    std::cout << "\nseed " << seed << ", " << runs << " runs in " << static_cast<long>(elapsed.count())
              << " s\n";
    std::printf("%-18s %-45s %5s\n", "fault", "outcome", "runs");
    for (const Fault fault : AllFaults)
        for (const auto& [key, count] : table)
            if (key.first == FaultName(fault))
                std::printf("%-18s %-45s %5d\n", key.first.c_str(), key.second.c_str(), count);
    std::cout << mismatches.size() << " mismatches" << (mismatches.empty() ? "" : ":") << '\n';
    for (const std::string& mismatch : mismatches)
        std::cout << "  " << mismatch << '\n';

    int result = mismatches.empty() ? 0 : 1;
    const Figures& first = figures.front().second;
    for (const auto& [run, later] : figures) {
        if (later.descriptors > first.descriptors) {
            std::cout << "descriptors grew by " << later.descriptors - first.descriptors << " by run " << run
                      << '\n';
            result = 1;
        }
        if (later.residentKiB - first.residentKiB > MemoryGrowthLimitKiB) {
            std::cout << "resident memory grew by " << later.residentKiB - first.residentKiB << " kB by run "
                      << run << " (limit " << MemoryGrowthLimitKiB << " kB)\n";
            result = 1;
        }
    }
    if (result == 0)
        std::cout << "descriptors and resident memory flat (no new descriptor, at most "
                  << MemoryGrowthLimitKiB << " kB more resident than after run 1)\n";
    std::cout << std::flush;
    return result;
}
