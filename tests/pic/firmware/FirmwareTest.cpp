// The bootloader and the test application in gpsim alone: bytes fed to RC7 as 19200-baud
// frames by an asynchronous stimulus, the replies taken from the writes to TXREG, and the
// whole program memory read back and compared with a model of where each word belongs.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/bootsim/IntelHex.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
// GCC 12 with the sanitizers warns that a std::function inside <regex>'s own code may be
// used uninitialized; the compiler is wrong there, and the warning is for its lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 20 MHz: 5 million instruction cycles a second, 260.4 of them a bit at 19200 baud.
constexpr std::uint64_t CyclesPerSecond = 5'000'000;
constexpr double CyclesPerBit = 5'000'000.0 / 19200;
constexpr std::uint64_t Millisecond = CyclesPerSecond / 1000;

constexpr std::uint8_t CmdSearch = 0xEA, RepSearch = 0xEB, CmdWrite = 0xE3, RepWrite = 0xE7, RepOK = 0xE4,
                       CmdEnd = 0xED;

constexpr std::size_t FlashWords = 0x2000;
constexpr std::uint16_t Erased = 0x3FFF;
// Where the firmware keeps what is not the image's own: its README's memory map.
constexpr std::uint16_t BootBlock = 0x1F00;
constexpr std::uint16_t ResetWordsSlot = 0x1FF9;

using Bytes = std::vector<std::uint8_t>;
using Flash = std::array<std::uint16_t, FlashWords>;

// Bytes that go out back to back from a cycle on.
struct Send {
    std::uint64_t cycle;
    Bytes bytes;
};

struct Received {
    std::uint64_t cycle;  // when the firmware wrote it to TXREG
    std::uint8_t byte;
};

// RC6 sampled four times a bit from `from` up to `to`, as a receiver would watch it.
struct Watch {
    std::uint64_t from = 0, to = 0;
};
constexpr std::uint64_t CyclesPerSample = 65;

struct Outcome {
    std::vector<Received> sent;  // by the firmware, in order
    std::vector<int> line;       // RC6's levels under Watch
    Flash flash{};
    std::string output;
};

Bytes Values(const std::vector<Received>& received)
{
    Bytes values;
    for (const Received& r : received)
        values.push_back(r.byte);
    return values;
}

// The level changes of RC7 for the frames: idle high, a start bit, eight data bits low
// bit first, a stop bit.
std::string Edges(const std::vector<Send>& sends)
{
    std::ostringstream out;
    int level = 1;
    const char* separator = "";
    for (const Send& send : sends) {
        double start = static_cast<double>(send.cycle);
        for (const std::uint8_t byte : send.bytes) {
            for (int bit = 0; bit < 10; ++bit) {
                const int next = bit == 0 ? 0 : bit == 9 ? 1 : (byte >> (bit - 1)) & 1;
                if (next != level) {
                    out << separator << static_cast<std::uint64_t>(start + bit * CyclesPerBit + 0.5) << ", "
                        << next;
                    separator = ", ";
                    level = next;
                }
            }
            start += 10 * CyclesPerBit;
        }
    }
    return out.str();
}

// Runs the bootloader until `stop`, with a chip reset at `reset` when given, and reads
// the program memory back.
Outcome Simulate(const std::vector<Send>& sends, std::uint64_t stop, std::optional<std::uint64_t> reset = {},
                 Watch watch = {})
{
    test_support::TempFolder folder("pic-firmware");
    const std::string log = (folder.Path() / "tx.log").string();
    const std::string script = (folder.Path() / "run.stc").string();
    {
        std::ofstream out(script);
        out << "load " << PIC_BOOTLOADER_COD << "\n"
            << "frequency 20000000\n"
            << "p16f877a.BreakOnReset = false\n";
        if (!sends.empty()) {
            out << "stimulus asynchronous_stimulus\ninitial_state 1\nstart_cycle 0\n"
                << "{ " << Edges(sends) << " }\nname host\nend\n"
                << "node rx\nattach rx host portc7\n";
        }
        out << "node tx\nattach tx portc6\n";
        out << "log on " << log << "\nlog w txreg\n";
        if (reset) {
            out << "break c " << *reset << "\nrun\nreset\n";
        }
        for (std::uint64_t cycle = watch.from; cycle < watch.to; cycle += CyclesPerSample)
            out << "break c " << cycle << "\nrun\ntx\n";
        out << "break c " << stop << "\nrun\n"
            << "disassemble 0:" << FlashWords - 1 << "\nquit\n";
    }
    test_support::ChildLaunch launch;
    launch.argv = {GPSIM_PATH, "-i", "-c", script};
    launch.input = test_support::Stream::Null();
    launch.output = test_support::Stream::Pipe();
    launch.error = test_support::Stream::AsOutput();
    test_support::ChildProcess gpsim(launch);
    Outcome outcome;
    const auto finished = gpsim.Collect(60s);
    outcome.output = finished.output;
    EXPECT_EQ(finished.code, std::optional<int>{0}) << outcome.output;

    outcome.flash.fill(0);
    // "    1fa2  0bf0  decfsz ...", or "==> 1fa3 ..." at the program counter.
    const std::regex word(R"(^(?:==>|\s)\s*([0-9a-f]{4})\s+([0-9a-f]{4})\s)");
    std::istringstream lines(outcome.output);
    // "... nodeVoltage= 5V": what a receiver on the node sees at a sample (an undriven
    // pin leaves it near 0 V).
    const std::regex level(R"(nodeVoltage= *([-+.e0-9]+)V)");
    std::size_t read = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, level)) {
            outcome.line.push_back(std::stod(m[1]) > 2.5);
        } else if (std::regex_search(line, m, word)) {
            const unsigned long address = std::stoul(m[1], nullptr, 16);
            if (address < FlashWords) {
                outcome.flash[address] = static_cast<std::uint16_t>(std::stoul(m[2], nullptr, 16) & 0x3FFF);
                ++read;
            }
        }
    }
    EXPECT_EQ(read, FlashWords) << "gpsim listed only " << read << " words";

    // "0x...CYCLE p16f877a ..." names the instruction; "Wrote: 0x00VV to txreg" its write.
    std::ifstream in(log);
    const std::regex at(R"(^0x([0-9A-F]+) p16f877a)");
    const std::regex wrote(R"(Wrote: 0x([0-9A-F]{4}) to txreg)");
    std::uint64_t cycle = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, at)) {
            cycle = std::stoull(m[1], nullptr, 16);
        } else if (std::regex_search(line, m, wrote)) {
            outcome.sent.push_back({cycle, static_cast<std::uint8_t>(std::stoul(m[1], nullptr, 16))});
        }
    }
    return outcome;
}

// The bytes on RC6 as a receiver reads them: after the start bit's falling edge, each
// bit in its middle; a stop bit that is not high is a framing error.
Bytes Decode(const std::vector<int>& samples)
{
    constexpr std::size_t PerBit = 4;
    Bytes bytes;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] != 1 || samples[i] != 0)
            continue;
        const std::size_t stop = i + PerBit * 9 + PerBit / 2;
        if (stop >= samples.size()) {
            ADD_FAILURE() << "a frame cut off by the end of the watch";
            break;
        }
        std::uint8_t byte = 0;
        for (std::size_t bit = 0; bit < 8; ++bit)
            byte = static_cast<std::uint8_t>(byte | samples[i + PerBit * (bit + 1) + PerBit / 2] << bit);
        EXPECT_EQ(samples[stop], 1) << "framing error after byte " << bytes.size();
        bytes.push_back(byte);
        i = stop;
    }
    return bytes;
}

std::map<std::uint16_t, std::uint16_t> HexWords(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const bootsim::HexContents contents = bootsim::ReadIntelHex(text.str());
    EXPECT_TRUE(contents.ok()) << path << ": " << contents.error;
    return bootsim::ProgramWords(contents);
}

// The chip as the bootloader's own image leaves it: erased but for the bootloader.
Flash Fresh()
{
    Flash flash;
    flash.fill(Erased);
    for (const auto& [address, value] : HexWords(PIC_BOOTLOADER_HEX))
        flash[address] = value;
    return flash;
}

// The model: where an acknowledged packet's words land. Reset words go to their slot,
// words from the boot block up are skipped, 14 bits of each are kept.
void Place(Flash& flash, std::uint16_t address, const std::vector<std::uint16_t>& words)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::size_t at = address + i;
        if (at >= BootBlock)
            continue;
        flash[at < 4 ? ResetWordsSlot + at : at] = words[i] & 0x3FFF;
    }
}

// A write packet as the protocol has it: address, count, plain sum of the words' bytes,
// each word high byte first; `tail` adds the odd count's last byte, outside the sum.
Bytes Packet(std::uint16_t address, const std::vector<std::uint16_t>& words,
             std::optional<std::uint8_t> tail = {}, int checksumError = 0)
{
    Bytes data;
    std::uint8_t sum = 0;
    for (const std::uint16_t w : words) {
        for (const std::uint8_t b : {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)}) {
            data.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
    }
    if (tail)
        data.push_back(*tail);
    Bytes packet{CmdWrite, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                 static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(sum + checksumError)};
    for (const std::uint8_t b : data)
        packet.push_back(b);
    return packet;
}

std::vector<std::uint16_t> Counting(std::uint16_t first, std::size_t count)
{
    std::vector<std::uint16_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = static_cast<std::uint16_t>(first + i);
    return words;
}

void ExpectSameFlash(const Flash& actual, const Flash& expected)
{
    int shown = 0;
    for (std::size_t a = 0; a < FlashWords; ++a) {
        if (actual[a] != expected[a] && shown++ < 8)
            ADD_FAILURE() << std::hex << "word 0x" << a << ": 0x" << actual[a] << ", expected 0x"
                          << expected[a];
    }
}

// The banner image's packets, at most eight consecutive words each, as a host sends
// them: nothing from word 0x2000 up.
std::vector<Bytes> BannerPackets()
{
    std::vector<Bytes> packets;
    std::optional<std::uint16_t> start;
    std::vector<std::uint16_t> run;
    auto flush = [&] {
        if (start)
            packets.push_back(Packet(*start, run));
        start.reset();
        run.clear();
    };
    for (const auto& [address, value] : HexWords(PIC_BANNER_HEX)) {
        if (address >= FlashWords)
            continue;
        if (!start || address != *start + run.size() || run.size() == 8) {
            flush();
            start = address;
        }
        run.push_back(value);
    }
    flush();
    return packets;
}

const std::string Banner = "QUENLOW PIC OK SERIAL 12345678\r\n";

// ---------------------------------------------------------------- the write packet

struct WriteRow {
    const char* name;
    Bytes packet;
    Bytes reply;
    std::uint16_t address;  // the words the model places when the reply is RepOK
    std::vector<std::uint16_t> words;
};

void PrintTo(const WriteRow& row, std::ostream* out)
{
    *out << row.name;
}

class WritePacket : public testing::TestWithParam<WriteRow> {};

// A search, the packet, and a search again: the bootloader answers every one, and the
// flash holds the bootloader and exactly what the model places.
TEST_P(WritePacket, ReplyAndFlash)
{
    const WriteRow& row = GetParam();
    const Outcome outcome = Simulate(
        {{100 * Millisecond, {CmdSearch}}, {200 * Millisecond, row.packet}, {400 * Millisecond, {CmdSearch}}},
        500 * Millisecond);
    Bytes expected{RepSearch};
    expected.insert(expected.end(), row.reply.begin(), row.reply.end());
    expected.push_back(RepSearch);
    EXPECT_EQ(Values(outcome.sent), expected);

    Flash flash = Fresh();
    if (row.reply == Bytes{RepWrite, RepOK})
        Place(flash, row.address, row.words);
    ExpectSameFlash(outcome.flash, flash);
}

const Bytes Ack{RepWrite, RepOK};
const Bytes Refused{RepWrite, 0xEE};

INSTANTIATE_TEST_SUITE_P(
    Firmware, WritePacket,
    testing::Values(
        WriteRow{"TwoWords", Packet(0x0100, {0x1234, 0x0567}), Ack, 0x0100, {0x1234, 0x0567}},
        WriteRow{"EighteenWords", Packet(0x0400, Counting(0x2000, 18)), Ack, 0x0400, Counting(0x2000, 18)},
        WriteRow{
            "HighBytesAbove3FKeep14Bits", Packet(0x0200, {0xF0A5, 0xC123}), Ack, 0x0200, {0xF0A5, 0xC123}},
        WriteRow{"OddCountLastByteNotWritten",
                 Packet(0x0300, {0x1111, 0x2222}, 0x33),
                 Ack,
                 0x0300,
                 {0x1111, 0x2222}},
        WriteRow{"ResetWordsGoToTheirSlot", Packet(0x0000, Counting(0x0101, 6)), Ack, 0x0000,
                 Counting(0x0101, 6)},
        WriteRow{"BootBlockSkipped", Packet(0x1F10, {0x1234}), Ack, 0x1F10, {0x1234}},
        WriteRow{"ReachingTheBootBlock", Packet(0x1EFE, Counting(0x0AA0, 4)), Ack, 0x1EFE,
                 Counting(0x0AA0, 4)},
        WriteRow{"ReachingPast1FFF", Packet(0x1FFC, Counting(0x0AA0, 8)), Ack, 0x1FFC, Counting(0x0AA0, 8)},
        WriteRow{"BadChecksumRefused", Packet(0x0100, {0x1234, 0x0567}, {}, 1), Refused, 0, {}},
        WriteRow{"CountAbove36Refused", Packet(0x0100, Counting(0x0100, 19)), Refused, 0, {}}),
    [](const testing::TestParamInfo<WriteRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- search window and start

// Bytes that are no search byte do not open the bootloader; the search byte does.
TEST(Firmware, WindowIgnoresOtherBytes)
{
    const Outcome outcome =
        Simulate({{100 * Millisecond, {0x55, CmdWrite, CmdEnd, 0x00}}, {300 * Millisecond, {CmdSearch}}},
                 400 * Millisecond);
    EXPECT_EQ(Values(outcome.sent), Bytes{RepSearch});
}

// Once found, bytes that are no command are ignored, and a search is answered again.
TEST(Firmware, CommandsIgnoreOtherBytes)
{
    const Outcome outcome = Simulate({{100 * Millisecond, {CmdSearch}},
                                      {150 * Millisecond, {0x55, 0x00, RepOK, 0xFF}},
                                      {200 * Millisecond, Packet(0x0100, {0x1234})},
                                      {300 * Millisecond, {CmdSearch}}},
                                     400 * Millisecond);
    EXPECT_EQ(Values(outcome.sent), (Bytes{RepSearch, RepWrite, RepOK, RepSearch}));
}

// A packet cut short is dropped after a second of silence, unanswered, and the next
// search is a command again, not a data byte of the packet.
TEST(Firmware, PacketCutShortIsDropped)
{
    const Bytes packet = Packet(0x0100, {0x1234, 0x0567});
    const Outcome outcome = Simulate({{100 * Millisecond, {CmdSearch}},
                                      {200 * Millisecond, Bytes(packet.begin(), packet.begin() + 6)},
                                      {1300 * Millisecond, {CmdSearch}}},
                                     1400 * Millisecond);
    EXPECT_EQ(Values(outcome.sent), (Bytes{RepSearch, RepSearch}));
    ExpectSameFlash(outcome.flash, Fresh());
}

// With no application written the window comes round again: silent, and a search well
// after the first second is answered.
TEST(Firmware, WithoutApplicationTheWindowRepeats)
{
    const Outcome outcome = Simulate({{2500 * Millisecond, {CmdSearch}}}, 2600 * Millisecond);
    ASSERT_EQ(Values(outcome.sent), Bytes{RepSearch});
    EXPECT_GT(outcome.sent[0].cycle, 2500 * Millisecond);
    ExpectSameFlash(outcome.flash, Fresh());
}

std::vector<Send> Download(bool end, std::uint64_t& next)
{
    std::vector<Send> sends{{100 * Millisecond, {CmdSearch}}};
    next = 200 * Millisecond;
    for (const Bytes& packet : BannerPackets()) {
        sends.push_back({next, packet});
        next += 20 * Millisecond;  // a packet of eight words takes 11 ms
    }
    if (end)
        sends.push_back({next, {CmdEnd}});
    next += 20 * Millisecond;
    return sends;
}

Flash BannerFlash()
{
    Flash flash = Fresh();
    for (const auto& [address, value] : HexWords(PIC_BANNER_HEX)) {
        if (address < FlashWords)
            Place(flash, address, {value});
    }
    return flash;
}

// The test image written and ended: every packet acknowledged, RepOK to the end command,
// then the application runs from its own reset words and sends its banner, with the
// serial number's table in it.
TEST(Firmware, ImageStartsAfterTheEndCommand)
{
    std::uint64_t end = 0;
    const std::vector<Send> sends = Download(true, end);
    const Outcome outcome = Simulate(sends, end + 200 * Millisecond, {},
                                     {sends.back().cycle, sends.back().cycle + 60 * Millisecond});

    // The answers to the search and the packets, as written to TXREG. gpsim logs a
    // write twice when a break stops the chip at it, so the watched part is read from
    // the pin alone.
    const std::uint64_t ended = sends.back().cycle;
    std::vector<Received> answers;
    for (const Received& r : outcome.sent) {
        if (r.cycle < ended)
            answers.push_back(r);
    }
    Bytes expected{RepSearch};
    for (std::size_t i = 1; i + 1 < sends.size(); ++i)
        expected.insert(expected.end(), {RepWrite, RepOK});
    EXPECT_EQ(Values(answers), expected);
    ExpectSameFlash(outcome.flash, BannerFlash());

    // On the TX pin: the end command's answer, then the banner.
    const Bytes line = Decode(outcome.line);
    EXPECT_EQ(std::string(line.begin(), line.end()), "\xE4" + Banner);
}

// Small images whose start shows where it ran: each sends one byte from page 0, which it
// reaches only when its reset words run as after a reset (PCLATH 0), or when words that
// fall through go on at word 4.
struct StartRow {
    const char* name;
    std::vector<std::uint16_t> words;  // from word 0
    std::uint8_t byte;
};

void PrintTo(const StartRow& row, std::ostream* out)
{
    *out << row.name;
}

class ImageStart : public testing::TestWithParam<StartRow> {};

TEST_P(ImageStart, RunsAsFromItsResetVector)
{
    const StartRow& row = GetParam();
    const Outcome outcome = Simulate({{100 * Millisecond, {CmdSearch}},
                                      {200 * Millisecond, Packet(0x0000, row.words)},
                                      {300 * Millisecond, {CmdEnd}}},
                                     400 * Millisecond);
    EXPECT_EQ(Values(outcome.sent), (Bytes{RepSearch, RepWrite, RepOK, RepOK, row.byte}));
}

// movlw 'J', movwf TXREG, goto itself: the byte, then nothing more.
constexpr std::uint16_t Goto = 0x2800, Movlw = 0x3000, MovwfTxreg = 0x0099, Nop = 0x0000;

INSTANTIATE_TEST_SUITE_P(
    Firmware, ImageStart,
    testing::Values(
        StartRow{"GotoFromWordZero",
                 {Goto | 0x0008, Nop, Nop, Nop, Nop, Nop, Nop, Nop, Movlw | 'J', MovwfTxreg, Goto | 0x000A},
                 'J'},
        StartRow{"FallThroughToWordFour", {Nop, Nop, Nop, Nop, Movlw | 'F', MovwfTxreg, Goto | 0x0006}, 'F'}),
    [](const testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// After a reset the bootloader listens for about a second, then starts the image.
TEST(Firmware, ImageStartsAfterTheSearchWindow)
{
    std::uint64_t reset = 0;
    const std::vector<Send> sends = Download(false, reset);
    const Outcome outcome = Simulate(sends, reset + 1200 * Millisecond, reset,
                                     {reset + 940 * Millisecond, reset + 1060 * Millisecond});

    // The window is 0.99 s; 5 % either way. The first write to TXREG after the reset
    // starts the banner, and the transmitter, switched off by the reset and on again,
    // drives the pin.
    std::optional<std::uint64_t> first;
    for (const Received& r : outcome.sent) {
        if (r.cycle > reset && !first)
            first = r.cycle;
    }
    ASSERT_TRUE(first);
    EXPECT_GT(*first - reset, 940 * Millisecond);
    EXPECT_LT(*first - reset, 1040 * Millisecond);
    const Bytes line = Decode(outcome.line);
    EXPECT_EQ(std::string(line.begin(), line.end()), Banner);
    ExpectSameFlash(outcome.flash, BannerFlash());
}

}  // namespace
