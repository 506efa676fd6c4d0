// Whole download runs over recording fakes: every way a run ends, with its messages,
// final progress, modem-line operations and bytes on the wire, and the cases that break.
#include "download/Engine.h"
#include "download/HexFile.h"
#include "download/RunError.h"

#include "Fakes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace download {
namespace {

using test_support::TempFolder;
using testing::FakeHost;
using testing::Hex;
using testing::Journal;
using testing::ManualClock;
using testing::RecordingPort;

const std::string R1 = ":1001200025309C004112D81B072A6E08B33F1001EE";
const std::string R2 = ":0401300001020304C1";
const std::string R3 = ":0201400010208D";
const std::string End = ":00000001FF";
const std::string W1 = "E3 00 90 10 E1 30 25 00 9C 12 41 1B D8 2A 07 08 6E 3F B3 01 10";
const std::string W2 = "E3 00 98 04 0A 02 01 04 03";
const std::string W3 = "E3 00 A0 02 30 20 10";
// 40 data bytes 00 to 27 from byte address 0x0100: too long for one packet, it goes as
// three, cut where the word address reaches a multiple of 8 (0x80, 0x88, 0x90).
const std::string Long = [] {
    std::string line = ":28010000";
    const char* digits = "0123456789ABCDEF";
    for (int b = 0; b < 40; ++b) {
        line += digits[b / 16];
        line += digits[b % 16];
    }
    return line + "CB";
}();
const std::string L1 = "E3 00 80 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E";
const std::string L2 = "E3 00 88 10 78 11 10 13 12 15 14 17 16 19 18 1B 1A 1D 1C 1F 1E";
const std::string L3 = "E3 00 90 08 1C 21 20 23 22 25 24 27 26";
const std::string Search = "EA";
const std::string EndCmd = "ED";

const std::string PressReset = "Press RESET on the Target PIC.";
const std::string Writing = "Writing.";
const std::string Written = "File Written Correctly.";
const std::string Cancelled = "Write Cancelled.";
const std::string Failed = "Write Failed.";
const std::string HexError = "Hex file ERROR.";
const std::string Timeout = "Communication Timeout ERROR.";
const std::string SearchCancelled = "Search for bootloader Cancelled.";
const std::string SearchTimedOut = "Search for bootloader Timeout ERROR.";

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// R1, R2, R3 and the end record: event pumps 1 (opening), 2 (after the first pulse),
// 3 (the search attempt that is answered), 4-5, 6-7, 8-9 (the records), 10 (the end).
const std::string Standard = Lines({R1, R2, R3, End});
constexpr int SearchPump = 3;
constexpr int R1Pump = 4;
constexpr int EndPump = 10;
// Long and the end record: pumps 4-5, 6-7 and 8-9 are the three packets of Long.
const std::string LongThenEnd = Lines({Long, End});
constexpr int LongSecondPacketPump = 7;

const Journal FirstPulse{"SetDTR", "SetRTS", "Pulse", "ClearRTS"};
const Journal AfterFailure{"SetDTR", "SetRTS", "Pulse", "ClearRTS", "ClearDTR"};
const Journal AfterSuccess{"SetDTR", "SetRTS", "Pulse",    "ClearRTS", "ClearDTR",
                           "SetRTS", "Pulse",  "ClearRTS", "ClearDTR"};

class RunRig : public ::testing::Test {
protected:
    RunOutcome Run(std::string_view bytes) { return engine.Programing(folder.Write("file.hex", bytes)); }
    void Cancel() { flags.CancelRequested = true; }
    // What shutdown does when the window is closed during a run.
    void CloseWindow()
    {
        flags.CancelRequested = true;
        port.CloseCom();
    }
    Journal LineOps() const
    {
        Journal ops;
        for (const std::string& call : journal)
            if (call == "SetDTR" || call == "ClearDTR" || call == "SetRTS" || call == "ClearRTS" ||
                call == "Pulse")
                ops.push_back(call);
        return ops;
    }
    std::vector<std::string> Wire() const
    {
        std::vector<std::string> wire;
        for (const auto& bytes : port.Writes())
            wire.push_back(Hex(bytes));
        return wire;
    }
    // The text of the RunError that the run on path ends with.
    std::string ErrorOfRun(const std::string& path)
    {
        try {
            engine.Programing(path);
        } catch (const RunError& error) {
            return error.what();
        }
        return "no error";
    }
    int Count(const std::string& call) const
    {
        return static_cast<int>(std::count(journal.begin(), journal.end(), call));
    }

    Journal journal;
    RecordingPort port{journal};
    FakeHost host{journal};
    RunFlags flags;
    ManualClock clock;  // the search's waits pass at once
    Engine engine{host, port, flags, clock};
    TempFolder folder;
};

struct OutcomeCase {
    const char* name;
    std::string file;
    std::function<void(RunFlags&, RecordingPort&, FakeHost&)> arrange;
    RunOutcome outcome;
    std::vector<std::string> messages;
    int finalProgress;
    Journal lineOps;
    std::vector<std::string> wire;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunOutcomes : public RunRig, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RunOutcomes, EndsWithTheseMessagesProgressLinesAndWire)
{
    const OutcomeCase& c = GetParam();
    c.arrange(flags, port, host);
    EXPECT_EQ(Run(c.file), c.outcome);
    EXPECT_EQ(host.messages, c.messages);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), c.finalProgress);
    EXPECT_EQ(LineOps(), c.lineOps);
    EXPECT_EQ(Wire(), c.wire);
    EXPECT_FALSE(flags.Busy);
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunOutcomes,
    ::testing::Values(
        OutcomeCase{"PortDoesNotOpen",
                    Standard,
                    [](RunFlags&, RecordingPort& port, FakeHost&) {
                        port.openResult = serial::OpenResult::OpenFailed;
                    },
                    RunOutcome::PortNotOpened,
                    {"Open port ERROR."},
                    0,
                    {},
                    {}},
        OutcomeCase{"PortSetupFails",
                    Standard,
                    [](RunFlags&, RecordingPort& port, FakeHost&) {
                        port.openResult = serial::OpenResult::PurgeFailed;
                    },
                    RunOutcome::PortNotOpened,
                    {"Clear buffers ERROR."},
                    0,
                    {},
                    {}},
        OutcomeCase{"CancelledSearch",
                    Standard,
                    [](RunFlags& flags, RecordingPort& port, FakeHost& host) {
                        port.answers.erase(CmdSearch);
                        host.atPump[6] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::SearchCancelled,
                    {PressReset, SearchCancelled},
                    0,
                    FirstPulse,
                    {Search, Search, Search, Search}},
        OutcomeCase{"Success",
                    Standard,
                    [](RunFlags&, RecordingPort&, FakeHost&) {},
                    RunOutcome::Written,
                    {PressReset, Writing, Written},
                    0,
                    AfterSuccess,
                    {Search, W1, W2, W3, EndCmd}},
        OutcomeCase{"BadLine",
                    Lines({R1, "", R2, End}),
                    [](RunFlags&, RecordingPort&, FakeHost&) {},
                    RunOutcome::BadLine,
                    {PressReset, Writing, HexError, Failed},
                    50,
                    AfterFailure,
                    {Search, W1}},
        OutcomeCase{"WrongReplyToRecord",
                    Standard,
                    [](RunFlags&, RecordingPort& port, FakeHost&) {
                        port.answers[CmdWrite] = {RepWrite, RepWrite};
                    },
                    RunOutcome::ExchangeFailed,
                    {PressReset, Writing, Failed},
                    25,
                    AfterFailure,
                    {Search, W1}},
        OutcomeCase{"NoReplyToRecord",
                    Standard,
                    [](RunFlags&, RecordingPort& port, FakeHost&) { port.answers.erase(CmdWrite); },
                    RunOutcome::ExchangeFailed,
                    {PressReset, Writing, Timeout, Failed},
                    25,
                    AfterFailure,
                    {Search, W1}},
        OutcomeCase{"NoReplyToEndCommand",
                    Standard,
                    [](RunFlags&, RecordingPort& port, FakeHost&) { port.answers.erase(CmdEnd); },
                    RunOutcome::ExchangeFailed,
                    {PressReset, Writing, Timeout, Failed},
                    100,
                    AfterFailure,
                    {Search, W1, W2, W3, EndCmd}},
        OutcomeCase{"CancelWhileWriting",
                    Standard,
                    [](RunFlags& flags, RecordingPort&, FakeHost& host) {
                        host.atPump[R1Pump] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Cancelled},
                    0,
                    AfterFailure,
                    {Search, W1, W2}},
        OutcomeCase{"CancelDuringEndCommand",
                    Standard,
                    [](RunFlags& flags, RecordingPort&, FakeHost& host) {
                        host.atPump[EndPump] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Written, Cancelled},
                    0,
                    AfterSuccess,
                    {Search, W1, W2, W3, EndCmd}},
        OutcomeCase{"CancelDuringFinalPulse",
                    Standard,
                    [](RunFlags& flags, RecordingPort&, FakeHost& host) {
                        host.atPulse[2] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Written, Cancelled},
                    0,
                    AfterSuccess,
                    {Search, W1, W2, W3, EndCmd}},
        // The end record follows R3: it is read and ends the loop, but the cancel has
        // cleared ok, so no end command goes out.
        OutcomeCase{"CancelDuringLastRecordBeforeTheEndRecord",
                    Standard,
                    [](RunFlags& flags, RecordingPort&, FakeHost& host) {
                        host.atPump[R1Pump + 4] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Cancelled},
                    0,
                    AfterFailure,
                    {Search, W1, W2, W3}},
        // The packet whose exchange the cancel came in still goes, as a whole record
        // does; the packets of the same record after it do not.
        OutcomeCase{"CancelInTheMiddleOfASplitRecord",
                    LongThenEnd,
                    [](RunFlags& flags, RecordingPort&, FakeHost& host) {
                        host.atPump[LongSecondPacketPump] = [&flags] { flags.CancelRequested = true; };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Cancelled},
                    0,
                    AfterFailure,
                    {Search, L1, L2}},
        OutcomeCase{"SplitRecordWhole",
                    LongThenEnd,
                    [](RunFlags&, RecordingPort&, FakeHost&) {},
                    RunOutcome::Written,
                    {PressReset, Writing, Written},
                    0,
                    AfterSuccess,
                    {Search, L1, L2, L3, EndCmd}},
        // Shutdown inside the opening, before the device is opened, finds no port to close;
        // the port then opens, the cancel is cleared before the search, and the run goes on.
        OutcomeCase{"WindowClosedInsideThePortOpening",
                    Standard,
                    [](RunFlags& flags, RecordingPort& port, FakeHost& host) {
                        host.atPump[1] = [&flags, &port] {
                            flags.CancelRequested = true;
                            port.CloseCom();
                        };
                    },
                    RunOutcome::Written,
                    {PressReset, Writing, Written},
                    0,
                    AfterSuccess,
                    {Search, W1, W2, W3, EndCmd}},
        // The port is closed under the final pulse: the lines that follow go to no port,
        // and the cancel is tested last.
        OutcomeCase{"WindowClosedDuringTheFinalPulse",
                    Standard,
                    [](RunFlags& flags, RecordingPort& port, FakeHost& host) {
                        host.atPulse[2] = [&flags, &port] {
                            flags.CancelRequested = true;
                            port.CloseCom();
                        };
                    },
                    RunOutcome::Cancelled,
                    {PressReset, Writing, Written, Cancelled},
                    0,
                    AfterSuccess,
                    {Search, W1, W2, W3, EndCmd}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunRig, SuccessMakesExactlyTheseCalls)
{
    EXPECT_EQ(Run(Lines({R1, End})), RunOutcome::Written);
    const Journal expected{"Progress 0",
                           "PortName",
                           "Pump",
                           "OpenCom COM1",
                           "SetDTR",
                           "SetRTS",
                           "Pulse",
                           "Pump",
                           "ClearRTS",
                           "Timeouts Search",
                           "Message " + PressReset,
                           "Pump",
                           "Purge",
                           "Write EA",
                           "Read 1 -> EB",
                           "Timeouts Link",
                           "Message " + Writing,
                           "Progress 50",
                           "Pump",
                           "Pump",
                           "Purge",
                           "Write " + W1,
                           "Read 2 -> E7 E4",
                           "Purge",
                           "Progress 100",
                           "Pump",
                           "Purge",
                           "Write ED",
                           "Read 1 -> E4",
                           "Purge",
                           "Progress 100",
                           "Message " + Written,
                           "Progress 0",
                           "ClearDTR",
                           "SetRTS",
                           "Pulse",
                           "ClearRTS",
                           "ClearDTR",
                           "CloseCom"};
    EXPECT_EQ(journal, expected);
}

TEST_F(RunRig, FailedOpeningTellsWhyAndReleasesTheDevice)
{
    port.openResult = serial::OpenResult::WriteParametersFailed;
    port.failureDetail = "/dev/ttyS0 refused 19200 8N1";
    EXPECT_EQ(Run(Standard), RunOutcome::PortNotOpened);
    EXPECT_EQ(host.diagnostics, std::vector<std::string>{"/dev/ttyS0 refused 19200 8N1"});
    EXPECT_EQ(journal.back(), "CloseCom");
}

struct FileCase {
    const char* name;
    std::string file;
    RunOutcome outcome;
    std::string lastMessage;
    std::vector<int> progress;
    std::vector<std::string> wire;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunFiles : public RunRig, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RunFiles, ReadsTheFileThisWay)
{
    const FileCase& c = GetParam();
    EXPECT_EQ(Run(c.file), c.outcome);
    EXPECT_EQ(host.messages.back(), c.lastMessage);
    EXPECT_EQ(host.progress, c.progress);
    EXPECT_EQ(Wire(), c.wire);
}

const std::string Bom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Files, RunFiles,
    ::testing::Values(
        FileCase{"EmptyFile", "", RunOutcome::Written, Written, {0, 100, 0}, {Search, EndCmd}},
        FileCase{
            "EofMarkFirst", "\x1A" + Standard, RunOutcome::Written, Written, {0, 100, 0}, {Search, EndCmd}},
        FileCase{"NoEndRecord",
                 Lines({R1, R2}),
                 RunOutcome::Written,
                 Written,
                 {0, 50, 100, 100, 0},
                 {Search, W1, W2, EndCmd}},
        FileCase{"NoFinalLineBreak",
                 R1 + "\r\n" + End,
                 RunOutcome::Written,
                 Written,
                 {0, 50, 100, 100, 0},
                 {Search, W1, EndCmd}},
        FileCase{"LinesAfterEndRecordNeverRead",
                 Lines({R1, End, "", "junk"}),
                 RunOutcome::Written,
                 Written,
                 {0, 25, 50, 100, 0},
                 {Search, W1, EndCmd}},
        FileCase{"BlankLineBeforeEndRecord",
                 Lines({R1, "", End}),
                 RunOutcome::BadLine,
                 Failed,
                 {0, 33, 66},
                 {Search, W1}},
        FileCase{"AddressRecordsSkippedButCounted",
                 Lines({":020000040000FA", ":020000021000EC", R1, End}),
                 RunOutcome::Written,
                 Written,
                 {0, 25, 50, 75, 100, 100, 0},
                 {Search, W1, EndCmd}},
        FileCase{"LeadingSpace", Lines({" " + R1, End}), RunOutcome::BadLine, Failed, {0, 50}, {Search}},
        FileCase{"LeadingTab", Lines({"\t" + R1, End}), RunOutcome::BadLine, Failed, {0, 50}, {Search}},
        FileCase{"ByteOrderMark", Lines({Bom + R1, End}), RunOutcome::BadLine, Failed, {0, 50}, {Search}},
        FileCase{"DataLineShorterThanItsCount",
                 Lines({R1, ":10013000010203", End}),
                 RunOutcome::BadLine,
                 Failed,
                 {0, 33, 66},
                 {Search, W1}},
        FileCase{"ShortColonLineSkipped",
                 Lines({":0000", R1, End}),
                 RunOutcome::Written,
                 Written,
                 {0, 33, 66, 100, 100, 0},
                 {Search, W1, EndCmd}},
        // Eight characters hold the first type digit but not the second: no record type.
        FileCase{"EightCharacterColonLineSkipped",
                 Lines({":0000000", R1, End}),
                 RunOutcome::Written,
                 Written,
                 {0, 33, 66, 100, 100, 0},
                 {Search, W1, EndCmd}},
        FileCase{"CrAloneJoinsLinesIntoOne",
                 R1 + "\r" + R2 + "\r" + End + "\r",
                 RunOutcome::Written,
                 Written,
                 {0, 100, 100, 0},
                 {Search, W1, EndCmd}},
        FileCase{"RecordAboveLastWordCountsAsWritten",
                 Lines({":02400E00313F40", End}),
                 RunOutcome::Written,
                 Written,
                 {0, 50, 100, 100, 0},
                 {Search, EndCmd}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunRig, LineLongerThan255IsReadWholeAndSplit)
{
    std::string record = ":C8010000";
    for (int i = 0; i < 200; ++i)
        record += "5A";
    record += "00";
    ASSERT_GT(record.size(), 255u);
    EXPECT_EQ(Run(Lines({record, End})), RunOutcome::Written);
    // 200 bytes from 0x0100: 13 blocks of 16 bytes (the last of 8), then the end command.
    ASSERT_EQ(port.Writes().size(), 1u + 13u + 1u);
    EXPECT_EQ(Hex(port.Writes()[13]), "E3 00 E0 08 D0 5A 5A 5A 5A 5A 5A 5A 5A");
}

TEST_F(RunRig, WriteDuringARunDoesNothing)
{
    Run(Standard);
    const Journal plain = journal;
    journal.clear();
    RunOutcome nested = RunOutcome::Written;
    host.atPump[R1Pump] = [&] { nested = engine.Programing(folder.File("file.hex")); };
    host.pumps = 0;
    host.pulses = 0;
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
    EXPECT_EQ(nested, RunOutcome::NotStarted);
    EXPECT_EQ(journal, plain);
}

TEST_F(RunRig, CancelInTheFirstPulseIsForgotten)
{
    host.atPulse[1] = [this] { Cancel(); };
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
    EXPECT_EQ(host.messages.back(), Written);
}

TEST_F(RunRig, CancelLeftFromBeforeTheRunIsForgotten)
{
    Cancel();
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
}

TEST_F(RunRig, CancelInThePumpOfTheAnsweredAttemptCancelsTheSearch)
{
    port.silentSearches = 2;
    host.atPump[SearchPump + 2] = [this] { Cancel(); };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    EXPECT_EQ(Wire(), (std::vector<std::string>{Search, Search, Search}));
    EXPECT_EQ(journal[journal.size() - 5], "Read 1 -> EB");
    EXPECT_EQ(host.messages.back(), SearchCancelled);
}

TEST_F(RunRig, SearchGoesOnPastOtherAnswers)
{
    port.scripted = {{0x00}, {RepWrite}, {}, {RepSearch}};
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
    EXPECT_EQ(std::count(port.Writes().begin(), port.Writes().end(), testing::Bytes{CmdSearch}), 4);
}

TEST_F(RunRig, CancelDuringLastRecordOfFileWithoutEndRecord)
{
    host.atPump[R1Pump + 2] = [this] { Cancel(); };
    EXPECT_EQ(Run(Lines({R1, R2})), RunOutcome::Cancelled);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, Writing, Written, Cancelled}));
    EXPECT_EQ(host.progress, (std::vector<int>{0, 50, 100, 100, 0, 0}));
    EXPECT_EQ(Wire(), (std::vector<std::string>{Search, W1, W2, EndCmd}));
    EXPECT_EQ(LineOps(), AfterSuccess);
}

TEST_F(RunRig, PortChangeCancelsAndServesTheNextRun)
{
    host.atPump[R1Pump] = [this] {
        host.portName = "COM3";
        Cancel();
    };
    EXPECT_EQ(Run(Standard), RunOutcome::Cancelled);
    EXPECT_EQ(Count("PortName"), 1);
    EXPECT_EQ(Count("OpenCom COM1"), 1);
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
    EXPECT_EQ(Count("OpenCom COM3"), 1);
}

TEST_F(RunRig, FileDeletedBeforeTheRun)
{
    EXPECT_EQ(ErrorOfRun(folder.File("file.hex")), "File not found");
    EXPECT_FALSE(flags.Busy);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(journal.back(), "CloseCom");
    EXPECT_EQ(host.messages.back(), Writing);
    EXPECT_EQ(Count("ClearDTR"), 0);
    // The next Write starts a new run.
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
}

TEST_F(RunRig, FolderGoneBeforeTheRun)
{
    EXPECT_EQ(ErrorOfRun(folder.File("gone/file.hex")), "Invalid filename");
    EXPECT_FALSE(flags.Busy);
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

TEST_F(RunRig, TimerFailureAtTheFirstPulseEndsTheRunCleanly)
{
    host.timerFails = true;
    EXPECT_EQ(ErrorOfRun(folder.Write("file.hex", Standard)), "Not enough timers available");
    EXPECT_FALSE(flags.Busy);
    EXPECT_EQ(journal.back(), "CloseCom");
    EXPECT_TRUE(port.Writes().empty());
}

TEST_F(RunRig, TimerFailureAtTheFinalPulseClosesFileAndPort)
{
    const int before = OpenDescriptors();
    host.atPump[EndPump] = [this] { host.timerFails = true; };
    EXPECT_EQ(ErrorOfRun(folder.Write("file.hex", Standard)), "Not enough timers available");
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(flags.Busy);
    EXPECT_EQ(journal.back(), "CloseCom");
    EXPECT_EQ(host.messages.back(), Written);
}

TEST_F(RunRig, WindowClosedDuringTheFirstPulse)
{
    host.atPulse[1] = [this] { CloseWindow(); };
    host.atPump[SearchPump + 5] = [this] { Cancel(); };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, SearchCancelled}));
    EXPECT_EQ(Count("Read 1 -> "), 6);
    EXPECT_TRUE(port.Writes().empty());
    EXPECT_EQ(Count("CloseCom"), 1);
    EXPECT_EQ(journal.back(), "CloseCom (no port)");
}

TEST_F(RunRig, SearchOnAClosedPortWaitsEachAttemptsReadLimit)
{
    host.atPulse[1] = [this] { CloseWindow(); };
    host.atPump[SearchPump + 3] = [this] { Cancel(); };
    const auto start = clock.now;
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    // Four attempts of 101 ms each, however fast the closed port gives nothing.
    EXPECT_EQ(clock.now - start, std::chrono::milliseconds{4 * 101});
}

TEST_F(RunRig, WindowClosedDuringTheSearch)
{
    port.answers.erase(CmdSearch);
    host.atPump[SearchPump + 1] = [this] { CloseWindow(); };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    EXPECT_EQ(host.messages.back(), SearchCancelled);
    EXPECT_EQ(Count("Write EA"), 2);
}

TEST_F(RunRig, WindowClosedWhileWriting)
{
    host.atPump[R1Pump + 1] = [this] { CloseWindow(); };
    EXPECT_EQ(Run(Standard), RunOutcome::Cancelled);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, Writing, Timeout, Cancelled}));
    EXPECT_EQ(Wire(), (std::vector<std::string>{Search}));
}

TEST_F(RunRig, WithoutResetPulseOnlyDtrMoves)
{
    engine.SetOptions(RunOptions{.pulseReset = false});
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
    EXPECT_EQ(LineOps(), (Journal{"SetDTR", "ClearDTR", "ClearDTR"}));
}

TEST_F(RunRig, SearchLimitEndsAnUnansweredSearchAsATimeOut)
{
    port.answers.erase(CmdSearch);
    engine.SetOptions(RunOptions{.searchLimit = std::chrono::milliseconds{1000}});
    EXPECT_EQ(Run(Standard), RunOutcome::SearchTimedOut);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, SearchTimedOut}));
    // Attempts at 0, 101, ... 909 ms: each unanswered one lasts its read limit.
    EXPECT_EQ(Count("Write EA"), 10);
    EXPECT_EQ(clock.sleeps, 10);
    EXPECT_FALSE(flags.Busy);
}

TEST_F(RunRig, CancelBeforeTheSearchLimitIsACancel)
{
    port.answers.erase(CmdSearch);
    engine.SetOptions(RunOptions{.searchLimit = std::chrono::milliseconds{1000}});
    host.atPump[SearchPump + 4] = [this] { Cancel(); };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    EXPECT_EQ(host.messages.back(), SearchCancelled);
}

// A port that went away during the search ends it only where the front end asks so;
// the window's search goes on until a cancel, as it always has.
TEST_F(RunRig, PortGoneEndsTheSearchOnlyWhenAskedFor)
{
    port.answers.erase(CmdSearch);
    host.atPump[SearchPump + 2] = [this] { port.gone = true; };
    host.atPump[SearchPump + 6] = [this] { Cancel(); };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);

    engine.SetOptions(RunOptions{.endSearchWhenPortGone = true});
    EXPECT_EQ(Run(Standard), RunOutcome::PortGone);
    EXPECT_EQ(host.messages.back(), "Search for bootloader Failed.");
    EXPECT_EQ(host.progress.back(), 0);
    EXPECT_FALSE(flags.Busy);
}

// A file changed between the two passes, which no event separates: the first pass
// reads what the file holds at first, then the change is made before the second.
class ChangingFile : public RunRig {
protected:
    std::string File(const std::string& firstPass) { return folder.Write("file.hex", firstPass); }
    void Between(std::function<void()> change) { host.betweenPasses = std::move(change); }
};

TEST_F(ChangingFile, DeletedBetweenThePasses)
{
    const std::string path = File(Standard);
    Between([path] { ::unlink(path.c_str()); });
    EXPECT_EQ(ErrorOfRun(path), "File not found");
    EXPECT_FALSE(flags.Busy);
    EXPECT_EQ(journal.back(), "CloseCom");
    EXPECT_EQ(host.messages.back(), Writing);
    EXPECT_EQ(Wire(), std::vector<std::string>{Search});
}

// The same file rewritten in place keeps its name and inode, so only its state tells:
// what the second pass would send is not what the first counted, or a record sent
// came from a file that then changed. Either ends as a bad line, with no end command.
struct ChangeCase {
    const char* name;
    std::string firstPass;
    std::function<void(FakeHost&, TempFolder&, const std::string& path)> arrange;
    std::vector<std::string> wire;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangedFile : public ChangingFile, public ::testing::WithParamInterface<ChangeCase> {};

// Rewrites the file in place, as `cat other > file` does.
void Rewrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_P(ChangedFile, EndsAsABadLineWithoutTheEndCommand)
{
    const std::string path = File(GetParam().firstPass);
    GetParam().arrange(host, folder, path);
    EXPECT_EQ(engine.Programing(path), RunOutcome::FileChanged);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, Writing, HexError, Failed}));
    EXPECT_EQ(Wire(), GetParam().wire);
    for (int position : host.progress) {
        EXPECT_GE(position, 0);
        EXPECT_LE(position, 100);
    }
    EXPECT_FALSE(flags.Busy);
    EXPECT_EQ(Count("ClearDTR"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFile,
    ::testing::Values(
        ChangeCase{"ReplacedByALongerFileBetweenThePasses",
                   Lines({R1, End}),
                   [](FakeHost& host, TempFolder& folder, const std::string& path) {
                       const std::string grown = folder.Write("grown.hex", Lines({R1, R2, R3, R1, R2, End}));
                       host.betweenPasses = [grown, path] { ::rename(grown.c_str(), path.c_str()); };
                   },
                   {Search}},
        ChangeCase{"EmptyAtFirstThenFilledBetweenThePasses",
                   "",
                   [](FakeHost& host, TempFolder&, const std::string& path) {
                       host.betweenPasses = [path] { Rewrite(path, Standard); };
                   },
                   {Search}},
        ChangeCase{"RewrittenInPlaceBetweenThePasses",
                   Standard,
                   [](FakeHost& host, TempFolder&, const std::string& path) {
                       host.betweenPasses = [path] { Rewrite(path, Lines({R2, R3, R1, End})); };
                   },
                   {Search}},
        ChangeCase{"RewrittenInPlaceDuringTheSecondPass",
                   Standard,
                   [](FakeHost& host, TempFolder&, const std::string& path) {
                       host.atPump[R1Pump] = [path] { Rewrite(path, Lines({R2, R3, R1, End})); };
                   },
                   {Search, W1, W2, W3}},
        ChangeCase{"CutDuringTheSecondPass",
                   Standard,
                   [](FakeHost& host, TempFolder&, const std::string& path) {
                       host.atPump[R1Pump] = [path] {
                           ::truncate(path.c_str(), static_cast<off_t>(R1.size() + 2));
                       };
                   },
                   // The lines already read ahead are sent; the end command is not.
                   {Search, W1, W2, W3}},
        // Renaming another file over it unlinks the one being read, which changes its
        // state too: the run never ends "written" from a file that is no longer there.
        ChangeCase{"ReplacedByRenameDuringTheSecondPass",
                   Standard,
                   [](FakeHost& host, TempFolder& folder, const std::string& path) {
                       const std::string other = folder.Write("other.hex", Lines({R2, End}));
                       host.atPump[R1Pump] = [other, path] { ::rename(other.c_str(), path.c_str()); };
                   },
                   {Search, W1, W2, W3}}),
    [](const auto& info) { return std::string(info.param.name); });

// A check before the run took the file's state: at the first pass, a file that is
// another or has changed since ends the run before any packet; the same file is written.
struct CheckedCase {
    const char* name;
    std::function<void(TempFolder&, const std::string& path)> duringTheSearch;
    RunOutcome outcome;
    std::vector<std::string> messages;
    std::vector<std::string> wire;
};

void PrintTo(const CheckedCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckedFile : public ChangingFile, public ::testing::WithParamInterface<CheckedCase> {};

TEST_P(CheckedFile, IsTheOneTheFirstPassFinds)
{
    const std::string path = File(Standard);
    HexFile checked;
    checked.Open(path);
    RunOptions options = engine.Options();
    options.checkedFile = checked.State();
    checked.Close();
    engine.SetOptions(options);
    host.atPump[SearchPump] = [this, path] { GetParam().duringTheSearch(folder, path); };
    EXPECT_EQ(engine.Programing(path), GetParam().outcome);
    EXPECT_EQ(host.messages, GetParam().messages);
    EXPECT_EQ(Wire(), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CheckedFile,
    ::testing::Values(CheckedCase{"Unchanged",
                                  [](TempFolder&, const std::string&) {},
                                  RunOutcome::Written,
                                  {PressReset, Writing, Written},
                                  {Search, W1, W2, W3, EndCmd}},
                      CheckedCase{
                          "ReplacedByRename",
                          [](TempFolder& folder, const std::string& path) {
                              ::rename(folder.Write("other.hex", Lines({R2, End})).c_str(), path.c_str());
                          },
                          RunOutcome::FileChanged,
                          {PressReset, Writing, HexError, Failed},
                          {Search}},
                      CheckedCase{"RewrittenInPlace",
                                  [](TempFolder&, const std::string& path) {
                                      Rewrite(path, Lines({R2, End}));
                                  },
                                  RunOutcome::FileChanged,
                                  {PressReset, Writing, HexError, Failed},
                                  {Search}}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything but a regular file is refused when a pass opens it, without blocking
// (a FIFO with no writer) and without reading (a device that never ends).
struct NotRegularCase {
    const char* name;
    std::function<std::string(TempFolder&)> make;  // gives the path
};

void PrintTo(const NotRegularCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotRegularFile : public RunRig, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(NotRegularFile, IsRefusedAsAccessDenied)
{
    const std::string path = GetParam().make(folder);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOfRun(path), "File access denied");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(flags.Busy);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(host.messages.back(), Writing);
    EXPECT_EQ(Wire(), std::vector<std::string>{Search});
    // The next Write runs again.
    EXPECT_EQ(Run(Standard), RunOutcome::Written);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NotRegularFile,
    ::testing::Values(NotRegularCase{"Fifo",
                                     [](TempFolder& f) {
                                         const std::string path = f.File("fifo.hex");
                                         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                         return path;
                                     }},
                      NotRegularCase{"CharacterDevice", [](TempFolder&) { return std::string("/dev/zero"); }},
                      NotRegularCase{"Folder", [](TempFolder& f) { return f.File(""); }},
                      NotRegularCase{"Socket",
                                     [](TempFolder& f) {
                                         const std::string path = f.File("socket.hex");
                                         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                         sockaddr_un address{};
                                         address.sun_family = AF_UNIX;
                                         path.copy(address.sun_path, sizeof address.sun_path - 1);
                                         EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                                          sizeof address),
                                                   0);
                                         ::close(fd);  // the socket file stays
                                         return path;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel during the search ends the run before the writing: the HEX file is never
// opened, whatever stands at its path. The folder's watch sees every opening in it, and
// opening a missing file or a FIFO would end the run with an error besides.
class CancelledSearchFile : public RunRig, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(CancelledSearchFile, IsNeverOpened)
{
    const std::string path = GetParam().make(folder);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.File("").c_str(), IN_OPEN), 0);
    port.answers.erase(CmdSearch);
    host.atPump[SearchPump + 2] = [this] { Cancel(); };

    std::string error = "no error";
    RunOutcome outcome = RunOutcome::Written;
    try {
        outcome = engine.Programing(path);
    } catch (const RunError& failure) {
        error = failure.what();
    }
    alignas(inotify_event) char events[4096];
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);

    EXPECT_EQ(error, "no error");
    EXPECT_EQ(outcome, RunOutcome::SearchCancelled);
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, SearchCancelled}));
    EXPECT_EQ(Count("Write EA"), 3);
    EXPECT_LE(seen, 0) << "the run opened something in the file's folder";
    EXPECT_FALSE(flags.Busy);
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Paths, CancelledSearchFile,
                         ::testing::Values(NotRegularCase{"RegularFile",
                                                          [](TempFolder& f) {
                                                              return f.Write("file.hex", Standard);
                                                          }},
                                           NotRegularCase{"RemovedFile",
                                                          [](TempFolder& f) {
                                                              const std::string path =
                                                                  f.Write("file.hex", Standard);
                                                              EXPECT_EQ(::unlink(path.c_str()), 0);
                                                              return path;
                                                          }},
                                           NotRegularCase{"Fifo",
                                                          [](TempFolder& f) {
                                                              const std::string path = f.File("fifo.hex");
                                                              EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                                              return path;
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO put in the file's place after the run began is refused by the pass that opens it.
TEST_F(ChangingFile, FifoInItsPlaceBeforeTheSecondPass)
{
    const std::string path = File(Standard);
    Between([path] {
        ::unlink(path.c_str());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    });
    EXPECT_EQ(ErrorOfRun(path), "File access denied");
    EXPECT_FALSE(flags.Busy);
    EXPECT_EQ(Wire(), std::vector<std::string>{Search});
}

// A board's own words: the packets carry them in place of the file's, with the
// packet's checksum the sum of the data it now carries; nothing else changes.
std::string WithSum(const std::string& packet)
{
    std::vector<unsigned> bytes;
    for (std::size_t at = 0; at < packet.size(); at += 3)
        bytes.push_back(static_cast<unsigned>(std::stoul(packet.substr(at, 2), nullptr, 16)));
    unsigned sum = 0;
    for (std::size_t i = 5; i < bytes.size(); ++i)
        sum += bytes[i];
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", i == 4 ? sum & 0xFF : bytes[i]);
        if (i != 0)
            text += ' ';
        text += pair;
    }
    return text;
}

class BoardImage : public RunRig {
protected:
    void Patch(std::map<std::uint32_t, std::uint16_t> words)
    {
        RunOptions options;
        options.boardImage = [this, words]() -> std::optional<ImagePatch> {
            ++asked;
            journal.push_back("BoardImage");
            return ImagePatch{words};
        };
        engine.SetOptions(options);
    }
    int asked = 0;
};

TEST_F(BoardImage, PacketsCarryTheBoardsWords)
{
    Patch({{0x90, 0x3412}, {0x91, 0x3456}});
    EXPECT_EQ(Run(Lines({R1, R2, End})), RunOutcome::Written);
    EXPECT_EQ(Wire(), (std::vector<std::string>{
                          Search, WithSum("E3 00 90 10 00 34 12 34 56 12 41 1B D8 2A 07 08 6E 3F B3 01 10"),
                          W2, EndCmd}));
    EXPECT_EQ(asked, 1);
    // Asked once the bootloader has answered, before the writing begins.
    const auto found = std::find(journal.begin(), journal.end(), "Read 1 -> EB");
    const auto image = std::find(journal.begin(), journal.end(), "BoardImage");
    const auto writing = std::find(journal.begin(), journal.end(), "Message " + Writing);
    EXPECT_LT(found, image);
    EXPECT_LT(image, writing);
}

TEST_F(BoardImage, WordsAcrossTheCutOfALongRecordGoInBothPackets)
{
    Patch({{0x87, 0x3401}, {0x88, 0x3402}});
    EXPECT_EQ(Run(LongThenEnd), RunOutcome::Written);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{
                  Search, WithSum("E3 00 80 10 00 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 34 01"),
                  WithSum("E3 00 88 10 00 34 02 13 12 15 14 17 16 19 18 1B 1A 1D 1C 1F 1E"), L3, EndCmd}));
}

TEST_F(BoardImage, RefusedSendsNothing)
{
    RunOptions options;
    options.boardImage = [this]() -> std::optional<ImagePatch> {
        ++asked;
        return std::nullopt;
    };
    engine.SetOptions(options);
    EXPECT_EQ(Run(Standard), RunOutcome::ImageRefused);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Wire(), std::vector<std::string>{Search});
    EXPECT_EQ(host.messages, (std::vector<std::string>{PressReset, Failed}));
    EXPECT_FALSE(flags.Busy);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(BoardImage, NotAskedWhenNoBootloaderAnswers)
{
    Patch({{0x90, 0x3412}});
    port.answers.erase(CmdSearch);
    host.atPump[6] = [this] { flags.CancelRequested = true; };
    EXPECT_EQ(Run(Standard), RunOutcome::SearchCancelled);
    EXPECT_EQ(asked, 0);
}

// A word the file does not hold would leave the board without its number.
TEST_F(BoardImage, AWordNoRecordHoldsEndsWithoutTheEndCommand)
{
    Patch({{0x90, 0x3412}, {0x2A, 0x3400}});
    EXPECT_EQ(Run(Lines({R1, End})), RunOutcome::FileChanged);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{
                  Search, WithSum("E3 00 90 10 00 34 12 00 9C 12 41 1B D8 2A 07 08 6E 3F B3 01 10")}));
    EXPECT_EQ(host.messages.back(), Failed);
}

}  // namespace
}  // namespace download
