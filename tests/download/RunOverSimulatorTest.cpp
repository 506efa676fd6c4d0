// Whole download runs over a real serial port to the simulated bootloader: the
// image the target keeps, and runs that meet its faults.
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include "Fakes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

namespace download {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using testing::FakeHost;
using testing::Journal;

// The engine over the real serial port to the simulated target at slavePath.
struct RealPortRun {
    // The engine opens whatever name the fake host reports, so the pseudo-terminal's slave path
    // goes to it as it is, with no port map and no run options set.
    explicit RealPortRun(const std::string& slavePath) { host.portName = slavePath; }

    Journal journal;
    FakeHost host{journal};
    serial::ComPort port;
    RunFlags flags;
    // Declared last because members are built in declaration order: the host, port and flags it
    // takes by reference must exist first.
    Engine engine{host, port, flags};
};

struct SimulatorCase {
    const char* name;
    // Runs on the options before the simulator is built from them, so each fault is fixed for the
    // whole session.
    std::function<void(bootsim::Options&)> fault;
    RunOutcome outcome;
    std::vector<std::string> lastMessages;  // the last ones written, oldest first
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SimulatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunOverSimulator : public ::testing::TestWithParam<SimulatorCase> {};

TEST_P(RunOverSimulator, EndsThisWay)
{
    bootsim::Options options;
    options.sessionLimit = 60s;
    // The 60 s session limit is set first, so a fault lambda may still change it.
    GetParam().fault(options);
    bootsim::Simulator target(options);
    target.Start();

    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 300});
    TempFolder folder;
    const std::string path = folder.Write("sample.hex", hex);
    RealPortRun run(target.SlavePath());
    FakeHost& host = run.host;
    serial::ComPort& port = run.port;
    Engine& engine = run.engine;

    EXPECT_EQ(engine.Programing(path), GetParam().outcome);
    const auto& expected = GetParam().lastMessages;
    // Guards the iterator subtraction below: a run that wrote fewer messages than expected would
    // otherwise step before begin().
    ASSERT_GE(host.messages.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(host.messages.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       host.messages.end()),
              expected);
    // Checked for every outcome, failures included: the run must let go of the port however it
    // ends.
    EXPECT_FALSE(port.HoldsPort());
    if (GetParam().outcome == RunOutcome::Written) {
        // The image is read only once the session has ended at the end command; if it never ends,
        // the comparison is skipped.
        ASSERT_TRUE(target.WaitForEnd(5s));
        const bootsim::ImageComparison comparison =
            bootsim::CompareImage(target.Image(), bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
        EXPECT_TRUE(comparison.Matches()) << "first difference at word " << comparison.difference->address;
        // 300 records of 8 program words each, so 2400 words.
        EXPECT_EQ(comparison.expectedWords, 300u * 8u);
    }
}

// Expected tails of the host's messages, matched against its last two lines.
const std::vector<std::string> Success{"Writing.", "File Written Correctly."};
const std::vector<std::string> Failure{"Writing.", "Write Failed."};
const std::vector<std::string> TimedOut{"Communication Timeout ERROR.", "Write Failed."};

INSTANTIATE_TEST_SUITE_P(
    Targets, RunOverSimulator,
    ::testing::Values(SimulatorCase{"Faultless", [](bootsim::Options&) {}, RunOutcome::Written, Success},
                      SimulatorCase{"SurplusBytesAfterEveryAnswer",
                                    [](bootsim::Options& o) { o.extraBytes = true; }, RunOutcome::Written,
                                    Success},
                      SimulatorCase{"AnswersAfterSomeSearches",
                                    [](bootsim::Options& o) { o.answerAfterSearches = 5; },
                                    RunOutcome::Written, Success},
                      SimulatorCase{"SwappedReply", [](bootsim::Options& o) { o.wrongReplyTo = 7; },
                                    RunOutcome::ExchangeFailed, Failure},
                      SimulatorCase{"LoneReplyByte", [](bootsim::Options& o) { o.shortReplyTo = 7; },
                                    RunOutcome::ExchangeFailed, Failure},
                      SimulatorCase{"TargetVanishes", [](bootsim::Options& o) { o.vanishAfter = 7; },
                                    RunOutcome::ExchangeFailed, TimedOut},
                      SimulatorCase{"NoReplyToEndCommand", [](bootsim::Options& o) { o.noEndReply = true; },
                                    RunOutcome::ExchangeFailed, TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

// A record over 36 bytes goes in pieces; what the target keeps must be what the
// whole record would give in one packet: data bytes 2i and 2i + 1 (low, high) form
// the word at the record's byte address / 2 + i, kept below word 0x2000.
std::map<std::uint16_t, std::uint16_t> WholeRecordWords(unsigned byteAddress,
                                                        const std::vector<std::uint8_t>& data)
{
    // Example for 40 bytes at 0x3FF1: the first word is 0x3FF1 / 2 = 0x1FF8, so only i / 2 from 0
    // to 7 stays below 0x2000 and 8 of the 20 words are kept.
    std::map<std::uint16_t, std::uint16_t> words;
    // The i + 1 bound drops a trailing odd byte: 37 bytes give 18 words, and byte 36 is never
    // used.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const unsigned word = byteAddress / 2 + static_cast<unsigned>(i / 2);
        if (word < 0x2000)
            words[static_cast<std::uint16_t>(word)] = static_cast<std::uint16_t>(data[i + 1] << 8 | data[i]);
    }
    return words;
}

// Builds one Intel HEX data record (type 00) as text, without the line ending, from its length,
// byte address and data.
std::string RecordLine(unsigned byteAddress, const std::vector<std::uint8_t>& data)
{
    std::string line = ":";
    // Two hex digits and the terminator snprintf writes.
    char pair[3];
    unsigned sum = 0;
    // Each field is printed as its low byte only, while the checksum sums the whole value passed
    // in.
    auto add = [&](unsigned byte) {
        std::snprintf(pair, sizeof pair, "%02X", byte & 0xFF);
        line += pair;
        sum += byte;
    };
    add(static_cast<unsigned>(data.size()));
    add(byteAddress >> 8);
    add(byteAddress);
    add(0);
    for (std::uint8_t byte : data)
        add(byte);
    // Two's complement of the byte sum; when the sum's low byte is 0 this passes 0x100, which
    // prints as 00.
    add(0x100 - (sum & 0xFF));
    return line;
}

struct LongRecordCase {
    const char* name;
    unsigned byteAddress;
    // In data bytes; one length byte caps it at 255.
    std::size_t length;
};

void PrintTo(const LongRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongRecordOverSimulator : public ::testing::TestWithParam<LongRecordCase> {};

TEST_P(LongRecordOverSimulator, TargetKeepsTheWholeRecordsWords)
{
    bootsim::Options options;
    options.sessionLimit = 30s;
    bootsim::Simulator target(options);
    target.Start();

    // Even bytes become low bytes and count up from 0xA0; odd bytes, masked to 0x3F, keep every
    // word within 14 bits, as the line's own comment says.
    std::vector<std::uint8_t> data(GetParam().length);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] =
            static_cast<std::uint8_t>(i % 2 == 0 ? 0xA0 + i : (i / 2) & 0x3F);  // words stay within 14 bits
    TempFolder folder;
    // One long data record followed by the end-of-file record.
    const std::string path =
        folder.Write("long.hex", RecordLine(GetParam().byteAddress, data) + "\r\n:00000001FF\r\n");
    RealPortRun run(target.SlavePath());

    ASSERT_EQ(run.engine.Programing(path), RunOutcome::Written);
    ASSERT_TRUE(target.WaitForEnd(5s));
    // Compares against the words the record would give sent whole, so a split record must not
    // shift, lose or duplicate a word.
    EXPECT_EQ(target.Image().Words(), WholeRecordWords(GetParam().byteAddress, data));
}

INSTANTIATE_TEST_SUITE_P(Records, LongRecordOverSimulator,
                         ::testing::Values(LongRecordCase{"FortyBytesAtOddAddress0121", 0x0121, 40},
                                           LongRecordCase{"FortyBytesAtEvenAddress0104", 0x0104, 40},
                                           LongRecordCase{"FortyBytesStraddlingWord2000From3FF1", 0x3FF1, 40},
                                           LongRecordCase{"OddLengthAtOddAddress", 0x0123, 37},
                                           LongRecordCase{"LongestRecordAtOddAddress", 0x0031, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record at word 0x2000 or above is not sent and reads nothing more of its line,
// so a configuration word whose data is missing does not stop the download.
TEST(RunOverSimulatorShortRecords, ConfigurationWordWithoutDataIsNotSent)
{
    bootsim::Options options;
    options.sessionLimit = 30s;
    bootsim::Simulator target(options);
    target.Start();

    // Two words, 0x3025 and 0x009C, at word 0x0090.
    const std::vector<std::uint8_t> data{0x25, 0x30, 0x9C, 0x00};
    TempFolder folder;
    // The second record claims two bytes at byte address 0x400E, word 0x2007, yet stops after its
    // type field with no data or checksum.
    const std::string path =
        folder.Write("config.hex", RecordLine(0x0120, data) + "\r\n:02400E00\r\n:00000001FF\r\n");
    RealPortRun run(target.SlavePath());

    ASSERT_EQ(run.engine.Programing(path), RunOutcome::Written);
    // Guards back() below.
    ASSERT_FALSE(run.host.messages.empty());
    EXPECT_EQ(run.host.messages.back(), "File Written Correctly.");
    ASSERT_TRUE(target.WaitForEnd(5s));
    // Only the first record's two words are kept; nothing was written at or above word 0x2000.
    EXPECT_EQ(target.Image().Words(), WholeRecordWords(0x0120, data));
}

// A file rewritten in place while the target is written: the run ends as at a bad
// line, with no end command, so the target never takes a mix of two images as done.
struct RewriteCase {
    const char* name;
    // Gets the file being written and the other image's full text.
    std::function<void(const std::string& path, const std::string& other)> rewrite;
};

void PrintTo(const RewriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RewrittenDuringTheRun : public ::testing::TestWithParam<RewriteCase> {};

// Builds records of 16 bytes each at byte address 16 × i; the seed changes only the data, so two
// images share every address. With 1000 records the last word is 0x1F38, below 0x2000, so every
// record is sent.
std::string Image(std::size_t records, std::uint8_t seed)
{
    std::string hex;
    for (std::size_t i = 0; i < records; ++i) {
        std::vector<std::uint8_t> data(16);
        for (std::size_t b = 0; b < data.size(); ++b)
            data[b] = static_cast<std::uint8_t>(b % 2 == 0 ? seed + i + b : (seed + i) & 0x3F);
        hex += RecordLine(static_cast<unsigned>(16 * i), data) + "\r\n";
    }
    return hex + ":00000001FF\r\n";
}

TEST_P(RewrittenDuringTheRun, EndsWithoutTheEndCommand)
{
    bootsim::Options options;
    options.sessionLimit = 60s;
    bootsim::Simulator target(options);
    target.Start();

    TempFolder folder;
    // The run starts on the seed-0x10 image; the seed-0x20 text is kept ready for the rewrite.
    const std::string path = folder.Write("work.hex", Image(1000, 0x10));
    const std::string other = Image(1000, 0x20);
    RealPortRun run(target.SlavePath());
    // Two event pumps per record: this one comes at record 300 or so.
    run.host.atPump[600] = [&] { GetParam().rewrite(path, other); };

    // FileChanged, not Written, even though what has been sent so far was acknowledged.
    EXPECT_EQ(run.engine.Programing(path), RunOutcome::FileChanged);
    ASSERT_GE(run.host.messages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(run.host.messages.end() - 2, run.host.messages.end()),
              (std::vector<std::string>{"Hex file ERROR.", "Write Failed."}));
    // A target that got the end command would end its session; 500 ms of no end stands for none
    // sent.
    EXPECT_FALSE(target.WaitForEnd(500ms)) << "the end command was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewrittenDuringTheRun,
    ::testing::Values(RewriteCase{"SameAddressesOtherData",
                                  [](const std::string& path, const std::string& other) {
                                      // Same length and same addresses, with only the data
                                      // changed, so only a check on the content can see the
                                      // rewrite.
                                      std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
                                  }},
                      RewriteCase{"CutAtALineNotReachedYet",
                                  [](const std::string& path, const std::string& other) {
                                      // Each record line is 45 bytes: 43 characters and \r\n.
                                      const std::size_t line =
                                          other.find("\r\n") + 2;  // every record line has one length
                                      // Keeps the first 800 record lines and cuts off the rest and
                                      // the end record, well past the point near record 300 where
                                      // the rewrite happens.
                                      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(800 * line)), 0);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace download
