// downloader-cli as a process against simulated targets: how each kind of run ends
// (exit code and texts), interrupts that release the port, and several targets at once.
#include "CliProcess.h"

#include "cli/common/CommandLine.h"
#include "cli/ports/LoaderSettings.h"
#include "cli/run/Sha256.h"
#include "cli/run/SinglePortRun.h"

#include "serial/ComPort.h"
#include "tests/support/HexRecords.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SampleRecords = 300;
constexpr auto RunLimit = 60s;

enum class PortGiven {
    Option,    // -p with the target's device
    Settings,  // no -p: [Setup] Port=COM3 and [Ports] COM3=<device> in Loader.INI
    Mapped,    // -p COM5, with [Setup] Port=COM3 and [Ports] COM5=<device>
    Missing,   // -p with a device that does not exist
};
enum class HexGiven {
    Sample,
    BadLine,
    Missing
};

struct Interrupt {
    int signal;
    std::string after;  // sent once standard error holds this text
};

struct CliCase {
    const char* name;
    std::function<void(bootsim::Options&)> target;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> status;  // texts standard error holds, in this order
    PortGiven port = PortGiven::Option;
    HexGiven hex = HexGiven::Sample;
    std::optional<Interrupt> interrupt = {};
    std::optional<std::chrono::milliseconds> endsAfter = {};  // the run lasts at least this
    bool quiet = false;     // standard error holds the status lines alone, one a line
    bool lineStays = true;  // the target keeps its line up, so the port can be reopened
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string SampleHex(HexGiven kind)
{
    std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = SampleRecords});
    if (kind == HexGiven::BadLine) {
        std::size_t at = 0;
        for (int line = 0; line < 50; ++line)
            at = hex.find('\n', at) + 1;
        hex.insert(at, "\r\n");
    }
    return hex;
}

// The host has let go of the device: the target sees it closed and a new open succeeds.
void ExpectReleased(bootsim::Simulator& target)
{
    target.Stop();
    EXPECT_TRUE(target.WaitHostClosed(5s));
    serial::ComPort again;
    EXPECT_EQ(again.OpenCom(target.SlavePath()), serial::OpenResult::Opened);
    again.CloseCom();
}

void ExpectImageOf(bootsim::Simulator& target, const std::string& hex)
{
    ASSERT_TRUE(target.WaitForEnd(5s));
    const bootsim::ImageComparison comparison =
        bootsim::CompareImage(target.Image(), bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
    EXPECT_TRUE(comparison.Matches()) << "first difference at word " << comparison.difference->address;
    EXPECT_EQ(comparison.expectedWords, SampleRecords * 8);
}

const std::string PressReset = "Press RESET on the Target PIC.";
const std::string Writing = "Writing.";
const std::string Written = "File Written Correctly.";
// The sample holds a configuration word and EEPROM data, which the bootloader does not take.
const std::string NotWritten =
    "Not written: the configuration word (0x2007) and EEPROM data (from 0x2100); program them another way.";
const std::string Failed = "Write Failed.";
const std::string NoReply = "Communication Timeout ERROR.";
const std::string SearchCancelled = "Search for bootloader Cancelled.";
const std::string SearchTimedOut = "Search for bootloader Timeout ERROR.";
std::string Partial(std::size_t written, std::size_t of = SampleRecords)
{
    return "The target holds a partial image (" + std::to_string(written) + " of " + std::to_string(of) +
           " records written); write it again before running it.";
}
const std::string SomePartial = "The target holds a partial image (";
// The port in use, "{port}" standing for the target's device.
const std::string PortInUse = "Port: {port}";

std::string WithPort(std::string text, const std::string& device)
{
    const std::size_t at = text.find("{port}");
    return at == std::string::npos ? text : text.replace(at, 6, device);
}

class CliRun : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliRun, EndsThisWay)
{
    const CliCase& c = GetParam();
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    c.target(options);
    bootsim::Simulator target(options);
    target.Start();

    TempFolder folder;
    const std::string hex = SampleHex(c.hex);
    const std::string hexPath =
        c.hex == HexGiven::Missing ? (folder.Path() / "absent.hex").string() : folder.Write("image.hex", hex);

    std::string ini;
    std::vector<std::string> args;
    switch (c.port) {
    case PortGiven::Option: args = {"-p", target.SlavePath()}; break;
    case PortGiven::Settings:
        ini = "[Setup]\r\nPort=COM3\r\n[Ports]\r\nCOM3=" + target.SlavePath() + "\r\n";
        break;
    case PortGiven::Mapped:
        ini = "[Setup]\r\nPort=COM3\r\n[Ports]\r\nCOM5=" + target.SlavePath() + "\r\n";
        args = {"-p", "COM5"};
        break;
    case PortGiven::Missing: args = {"--port", "/dev/cli-test-no-such-port"}; break;
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(hexPath);

    const Clock::time_point start = Clock::now();
    CliProcess program(folder.Path(), ini, args);
    if (c.interrupt) {
        ASSERT_TRUE(program.WaitForStatus(c.interrupt->after, 20s)) << program.Status();
        program.Signal(c.interrupt->signal);
    }
    const std::optional<int> code = program.Wait(RunLimit);
    const std::chrono::duration<double> took = Clock::now() - start;
    ASSERT_TRUE(code.has_value()) << "still running; so far:\n" << program.Status();

    EXPECT_EQ(*code, c.code) << program.Status();
    std::vector<std::string> status;
    for (const std::string& text : c.status)
        status.push_back(WithPort(text, target.SlavePath()));
    if (c.quiet) {
        std::string lines;
        for (const std::string& text : status)
            lines += text + "\n";
        EXPECT_EQ(program.Status(), lines);
    } else {
        EXPECT_TRUE(InOrder(program.Status(), status));
    }
    // A search cancelled is told only of an interrupt, never of a limit that passed.
    EXPECT_EQ(program.Status().find(SearchCancelled) != std::string::npos,
              c.code == 130 && c.interrupt && c.interrupt->after == PressReset)
        << program.Status();
    EXPECT_EQ(program.Output(), "");
    if (!ini.empty()) {
        EXPECT_EQ(program.Settings(), ini);
    }
    if (c.endsAfter) {
        EXPECT_GE(took, *c.endsAfter);
        EXPECT_LT(took, *c.endsAfter + 10s);
    }
    if (c.code == 0)
        ExpectImageOf(target, hex);
    if (c.lineStays)
        ExpectReleased(target);
}

const std::vector<std::string> OneSecond{"--search-timeout", "1"};

void Faultless(bootsim::Options&)
{
}
void Paced(bootsim::Options& o)
{
    o.paced = true;
}
void Silent(bootsim::Options& o)
{
    o.silent = true;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CliRun,
    ::testing::Values(
        CliCase{"Written",
                Faultless,
                {},
                0,
                {PortInUse, PressReset, Writing, "Progress  10 %", "Progress 100 %, 300 records",
                 Written + "\n" + NotWritten}},
        CliCase{"WrittenToThePortSavedInLoaderIni",
                Faultless,
                {},
                0,
                {"Port: COM3 ({port}, saved in Loader.INI)", PressReset, Writing, Written},
                PortGiven::Settings},
        CliCase{"WrittenToAComNameMappedInLoaderIni",
                Faultless,
                {},
                0,
                {"Port: COM5 ({port})", PressReset, Writing, Written},
                PortGiven::Mapped},
        // The note on what was not written is no error: -v or no -q shows it.
        CliCase{"WrittenQuietly",
                Faultless,
                {"-q"},
                0,
                {PortInUse},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                true},
        CliCase{"SurplusBytesAfterEveryAnswer",
                [](bootsim::Options& o) { o.extraBytes = true; },
                {},
                0,
                {Writing, Written}},
        CliCase{"SwappedReply",
                [](bootsim::Options& o) { o.wrongReplyTo = 7; },
                {},
                1,
                {Writing, "line 8, word 0x0030, 8 words: reply E4 E7, wrong", Failed, Partial(6)}},
        CliCase{"SwappedReplyQuietly",
                [](bootsim::Options& o) { o.wrongReplyTo = 7; },
                {"-q"},
                1,
                {PortInUse, "line 8, word 0x0030, 8 words: reply E4 E7, wrong", Failed, Partial(6)},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                true},
        CliCase{"LoneReplyByte",
                [](bootsim::Options& o) { o.shortReplyTo = 7; },
                {},
                1,
                {Writing, "line 8, word 0x0030, 8 words: reply E7, then no second byte in time", Failed,
                 Partial(6)}},
        // No record taken: the board holds what it held, and nothing is said of it.
        CliCase{"WrongReplyToTheFirstRecordQuietly",
                [](bootsim::Options& o) { o.wrongReplyTo = 1; },
                {"-q"},
                1,
                {PortInUse, "line 2, word 0x0000, 8 words: reply E4 E7, wrong", Failed},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                true},
        CliCase{"LateReply",
                [](bootsim::Options& o) { o.lateReplyTo = 7; },
                {},
                1,
                {Writing, NoReply, "line 8, word 0x0030, 8 words: no reply", Failed, Partial(6)}},
        CliCase{"NoReplyToEndCommand",
                [](bootsim::Options& o) { o.noEndReply = true; },
                {},
                1,
                {Writing, "Progress 100 %", NoReply, Failed,
                 "Every record was written (300 of 300) but the end command failed; write it again "
                 "before running it."}},
        CliCase{"TargetVanishes",
                [](bootsim::Options& o) { o.vanishAfter = 7; },
                {},
                1,
                {Writing, NoReply,
                 "line 9, word 0x0038, 8 words: no reply; {port} went away (hang-up or I/O error)", Failed,
                 Partial(7)},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                false,
                false},
        CliCase{"TargetVanishesBeforeTheEndCommand",
                [](bootsim::Options& o) { o.vanishAfter = SampleRecords; },
                {},
                1,
                {"Progress 100 %", NoReply, Failed, "downloader-cli: {port} went away during the end command",
                 "Every record was written (300 of 300) but the end command failed"},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                false,
                false},
        CliCase{"SilentTargetWithinTheSearchTimeout",
                Silent,
                OneSecond,
                5,
                {PressReset, SearchTimedOut, "no bootloader answered on", "within 1 s."},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                1s},
        CliCase{"WrongSearchAnswer",
                [](bootsim::Options& o) { o.wrongSearchByte = true; },
                OneSecond,
                5,
                {PressReset, SearchTimedOut, "no bootloader answered"}},
        CliCase{"PortGoneDuringTheSearch",
                [](bootsim::Options& o) {
                    o.silent = true;
                    o.vanishAfterSearches = 5;
                },
                {},
                3,
                {PressReset, "Search for bootloader Failed.", "went away during the search"},
                PortGiven::Option,
                HexGiven::Sample,
                {},
                {},
                false,
                false},
        CliCase{"InterruptDuringTheSearch",
                Silent,
                {},
                130,
                {PressReset, SearchCancelled},
                PortGiven::Option,
                HexGiven::Sample,
                Interrupt{SIGINT, PressReset}},
        CliCase{"InterruptDuringTheWriting",
                Paced,
                {},
                130,
                {Writing, "Progress  10 %", "Write Cancelled.", SomePartial},
                PortGiven::Option,
                HexGiven::Sample,
                Interrupt{SIGINT, "Progress  10 %"}},
        CliCase{"TerminateDuringTheWriting",
                Paced,
                {},
                130,
                {Writing, "Write Cancelled."},
                PortGiven::Option,
                HexGiven::Sample,
                Interrupt{SIGTERM, "Progress  10 %"}},
        CliCase{"HangUpDuringTheWriting",
                Paced,
                {},
                130,
                {Writing, "Write Cancelled."},
                PortGiven::Option,
                HexGiven::Sample,
                Interrupt{SIGHUP, "Progress  10 %"}},
        CliCase{"BadHexLineSentByForce",
                Faultless,
                {"--force"},
                4,
                {"image.hex:51: warning: empty line", "sent as it stands (--force)", Writing,
                 "Hex file ERROR.", Failed, Partial(49)},
                PortGiven::Option,
                HexGiven::BadLine},
        CliCase{"MissingHexFile",
                Faultless,
                {},
                4,
                {"Cannot Read HEX file.", "absent.hex: No such file or directory"},
                PortGiven::Option,
                HexGiven::Missing},
        CliCase{"MissingPort",
                Faultless,
                {},
                3,
                {"Open port ERROR.", "/dev/cli-test-no-such-port: No such file or directory"},
                PortGiven::Missing},
        CliCase{"BadUsage",
                Faultless,
                {"--search-timeout", "soon"},
                2,
                {"search timeout 'soon'", "Try 'downloader-cli --help'."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three simulated targets programmed by one command, one child process each.
class SeveralTargets : public ::testing::Test {
protected:
    void StartTargets(std::vector<std::function<void(bootsim::Options&)>> faults)
    {
        for (const auto& fault : faults) {
            bootsim::Options options;
            options.sessionLimit = RunLimit;
            options.paced = true;
            fault(options);
            targets_.push_back(std::make_unique<bootsim::Simulator>(options));
            targets_.back()->Start();
        }
    }
    std::vector<std::string> Arguments(const std::string& hexPath) const
    {
        std::vector<std::string> args{"--search-timeout", "1"};
        for (const auto& target : targets_) {
            args.push_back("-p");
            args.push_back(target->SlavePath());
        }
        args.push_back(hexPath);
        return args;
    }
    // The summary row of a port: its result, records and seconds.
    static std::string RowOf(const std::string& table, const std::string& port)
    {
        const std::size_t at = table.find(port + " ");
        return at == std::string::npos ? std::string() : table.substr(at, table.find('\n', at) - at);
    }

    std::vector<std::unique_ptr<bootsim::Simulator>> targets_;
};

TEST_F(SeveralTargets, EachImageEqualsTheFile)
{
    StartTargets({Faultless, Faultless, Faultless});
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    CliProcess program(folder.Path(), "", Arguments(folder.Write("image.hex", hex)));
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << program.Status();

    const std::string table = program.Output();
    EXPECT_EQ(table.rfind("port", 0), 0u) << table;
    for (const auto& target : targets_) {
        SCOPED_TRACE(target->SlavePath());
        ExpectImageOf(*target, hex);
        EXPECT_TRUE(InOrder(program.Status(), {"[" + target->SlavePath() + "] " + PressReset,
                                               "[" + target->SlavePath() + "] " + Written}));
        const std::string row = RowOf(table, target->SlavePath());
        EXPECT_NE(row.find(" written "), std::string::npos) << table;
        EXPECT_NE(row.find(" 300 "), std::string::npos) << table;
        ExpectReleased(*target);
    }
}

TEST_F(SeveralTargets, OneSilentTargetGivesItsCodeAndTheOthersAreWritten)
{
    StartTargets({Faultless, Silent, Faultless});
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    CliProcess program(folder.Path(), "", Arguments(folder.Write("image.hex", hex)));
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 5) << program.Status();

    const std::string table = program.Output();
    EXPECT_NE(RowOf(table, targets_[1]->SlavePath()).find(" no bootloader "), std::string::npos) << table;
    EXPECT_TRUE(InOrder(program.Status(), {"[" + targets_[1]->SlavePath() + "] " + SearchTimedOut}));
    for (std::size_t i : {0u, 2u}) {
        ExpectImageOf(*targets_[i], hex);
        EXPECT_NE(RowOf(table, targets_[i]->SlavePath()).find(" written "), std::string::npos) << table;
    }
}

TEST_F(SeveralTargets, AnInterruptEndsEveryRun)
{
    StartTargets({Paced, Silent});
    TempFolder folder;
    CliProcess program(folder.Path(), "",
                       {"-p", targets_[0]->SlavePath(), "-p", targets_[1]->SlavePath(),
                        folder.Write("image.hex", SampleHex(HexGiven::Sample))});
    ASSERT_TRUE(program.WaitForStatus("Progress  10 %", 20s)) << program.Status();
    program.Signal(SIGTERM);
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 130) << program.Status();
    EXPECT_TRUE(InOrder(program.Status(), {"[" + targets_[0]->SlavePath() + "] Write Cancelled."}));
    EXPECT_TRUE(InOrder(program.Status(), {"[" + targets_[1]->SlavePath() + "] " + SearchCancelled}));
    for (const auto& target : targets_)
        ExpectReleased(*target);
}

// A HEX file rewritten in place while a board is written: the run ends as at a bad
// line, says why, and sends no end command.
TEST(HexFileRewritten, DuringTheDownloadEndsTheRunWithItsCause)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    options.paced = true;
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    const std::string path = folder.Write("image.hex", hex);
    CliProcess program(folder.Path(), "", {"-p", target.SlavePath(), path});
    ASSERT_TRUE(program.WaitForStatus("Progress  10 %", 20s)) << program.Status();
    // Other data at the same addresses: the low byte of every word changed.
    std::string other = hex;
    for (std::size_t at = other.find(':'); at != std::string::npos; at = other.find(':', at + 1))
        if (other.compare(at + 7, 2, "00") == 0 && other.compare(at + 1, 2, "10") == 0)
            for (std::size_t i = 0; i < 8; ++i)
                other[at + 9 + 4 * i] = other[at + 9 + 4 * i] == '5' ? '6' : '5';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 4) << program.Status();
    EXPECT_TRUE(InOrder(program.Status(),
                        {"Hex file ERROR.", "Write Failed.", "image.hex changed during the download"}));
    EXPECT_FALSE(target.WaitForEnd(500ms)) << "the end command was sent";
}

// The file replaced by a copy cut at a line's end while the run waits for RESET: the
// check saw another file, so nothing of this one is sent and no end command follows.
TEST(HexFileRewritten, WhileTheRunWaitsForResetIsNotSent)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    options.keepWire = true;
    options.answerAfterSearches = 20;  // about 2 s of searching
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    const std::string path = folder.Write("image.hex", hex);
    CliProcess program(folder.Path(), "", {"-p", target.SlavePath(), path});
    ASSERT_TRUE(program.WaitForStatus(PressReset, 20s)) << program.Status();
    std::filesystem::rename(folder.Write("cut.hex", hex.substr(0, hex.find('\n', hex.size() / 2) + 1)), path);
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 4) << program.Status();
    EXPECT_TRUE(
        InOrder(program.Status(), {"Hex file ERROR.", Failed, "image.hex changed during the download"}));
    EXPECT_EQ(program.Status().find(Written), std::string::npos) << program.Status();
    target.Stop();
    for (const std::uint8_t byte : target.Wire().received)
        ASSERT_EQ(byte, 0xEA) << "more than search commands reached the target";
}

// A logged run's digest is the file's at its check: a file of another digest is not
// sent, while the file of that digest is written.
TEST(HexFileRewritten, OfAnotherDigestThanTheLoggedOneIsNotSent)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    options.keepWire = true;
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    const std::string path = folder.Write("image.hex", hex);
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"-p", target.SlavePath(), "-q", path}, line), "");
    const LoaderSettings settings;
    std::string problem;
    const std::optional<std::string> digest = Sha256OfFile(path, problem);
    ASSERT_TRUE(digest) << problem;
    std::string other = *digest;
    other.back() = other.back() == '0' ? '1' : '0';

    std::ostringstream refused;
    EXPECT_EQ(RunSinglePort(SinglePortRequest{line, settings, false, {}, {}, false, {}, other}, refused).code,
              4);
    EXPECT_EQ(refused.str(),
              "downloader-cli: " + path + " changed while it was checked: nothing was sent.\n");
    EXPECT_TRUE(target.Wire().received.empty()) << "bytes reached the port";

    std::ostringstream written;
    const RunReport report =
        RunSinglePort(SinglePortRequest{line, settings, false, {}, {}, false, {}, *digest}, written);
    EXPECT_EQ(report.code, 0) << written.str();
    ExpectImageOf(target, hex);
}

// Records of 64 bytes go as four packets each: the partial image counts records.
struct PartialCase {
    const char* name;
    std::function<void(bootsim::Options&)> target;
    std::string told;
};

void PrintTo(const PartialCase& c, std::ostream* os)
{
    *os << c.name;
}

class PartialImage : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialImage, IsToldInRecords)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    GetParam().target(options);
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    // 14-bit words: the bootloader refuses any other.
    std::vector<std::uint8_t> words(64);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint8_t>(i % 2 == 0 ? i : 0x12);
    test_support::Lines lines;
    for (unsigned i = 0; i < 10; ++i)
        lines.push_back(test_support::Record(64 * i, 0x00, words));
    lines.push_back(test_support::End);
    const FinishedRun run = RunToEnd(
        folder.Path(), "", {"-p", target.SlavePath(), folder.Write("long.hex", test_support::Join(lines))},
        {}, RunLimit);
    EXPECT_EQ(run.code, 1) << run.status;
    EXPECT_TRUE(InOrder(run.status, {Failed, GetParam().told})) << run.status;
}

INSTANTIATE_TEST_SUITE_P(
    Records, PartialImage,
    ::testing::Values(
        // Packets 1 to 8 taken: records 1 and 2.
        PartialCase{"CutAfterAWholeRecord", [](bootsim::Options& o) { o.wrongReplyTo = 9; }, Partial(2, 10)},
        // Packet 11 refused: record 3 is only half written.
        PartialCase{"CutInsideARecord", [](bootsim::Options& o) { o.wrongReplyTo = 11; }, Partial(2, 10)},
        PartialCase{"OnlyTheEndCommandFails", [](bootsim::Options& o) { o.noEndReply = true; },
                    "Every record was written (10 of 10) but the end command failed; write it again before "
                    "running it."}),
    [](const auto& info) { return std::string(info.param.name); });

// At the limit of open files the parent cannot make the pipes of every child: the
// ports whose process could not start say so, with the reason, and are not counted
// as failed writes; the ports that started are written.
TEST_F(SeveralTargets, PortsWhoseProcessCannotStartAreNotStarted)
{
    const std::string cannotStartFor = "] downloader-cli: cannot start a process for this port: ";
    const std::string noFiles = std::strerror(EMFILE);
    StartTargets({Faultless, Faultless, Faultless, Faultless});
    TempFolder folder;
    const std::string hex = SampleHex(HexGiven::Sample);
    std::vector<std::string> args;
    for (const auto& target : targets_)
        args.insert(args.end(), {"-p", target->SlavePath()});
    args.push_back(folder.Write("image.hex", hex));
    // Three standard descriptors and the two pipe ends kept for the first child: the
    // next child's four pipe ends do not fit, nor those of the children after it.
    const FinishedRun run = RunToEnd(folder.Path(), "", args, {{RLIMIT_NOFILE, 8}}, RunLimit);
    ASSERT_TRUE(run.code.has_value()) << run.status;

    std::size_t notStarted = 0;
    for (const auto& target : targets_) {
        SCOPED_TRACE(target->SlavePath());
        const std::string row = RowOf(run.output, target->SlavePath());
        const std::string cannotStart = "[" + target->SlavePath() + cannotStartFor + noFiles + "\n";
        if (row.find(" not started ") != std::string::npos) {
            ++notStarted;
            EXPECT_NE(run.status.find(cannotStart), std::string::npos) << run.status;
            EXPECT_EQ(target->Stats().searches, 0u);
        } else {
            EXPECT_NE(row.find(" written "), std::string::npos) << run.output;
            EXPECT_EQ(run.status.find(cannotStart), std::string::npos) << run.status;
            ExpectImageOf(*target, hex);
        }
    }
    EXPECT_GE(notStarted, 1u) << run.output << run.status;
    EXPECT_EQ(run.output.find("write failed"), std::string::npos) << run.output;
    EXPECT_EQ(*run.code, 2) << run.status;
}

// A HEX path that names no regular file is refused at once by both commands: a FIFO
// never blocks the open, a device is never read without end.
TEST(NotRegularHexFile, IsRefusedByADownloadAndByTheCheck)
{
    TempFolder folder;
    const std::string fifo = (folder.Path() / "fifo.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (folder.Path() / "socket.hex").string();
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);

    for (const std::string& path : {fifo, std::string("/dev/zero"), folder.Path().string(), socketPath}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-q", "--no-reset", "-p", "/dev/null", path},
              std::vector<std::string>{"--check", path}}) {
            SCOPED_TRACE(args.front() + " " + path);
            CliProcess program(folder.Path(), "", args);
            const auto start = Clock::now();
            const std::optional<int> code = program.Wait(5s);
            ASSERT_TRUE(code.has_value()) << "still running";
            // Refused without waiting for a writer: well under the 5 s that would show a block,
            // with room for a loaded machine and the sanitizers.
            EXPECT_LT(Clock::now() - start, 3s);
            EXPECT_EQ(*code, 4);
            EXPECT_NE((program.Status() + program.Output()).find("is not a regular file"), std::string::npos)
                << program.Status() << program.Output();
        }
    }
}

}  // namespace
}  // namespace cli::testing
