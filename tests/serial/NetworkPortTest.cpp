// The network port against a scripted server on loopback: the opening and each way
// it fails, 0xFF both ways, commands among the data, purges, the read limits, a
// server that goes away, and raw TCP; a server that never stops sending, an opening
// given up while it waits; network port names and their faults.
#include "serial/network/NetworkPort.h"
#include "serial/ComPort.h"
#include "serial/network/NetworkName.h"
#include "tests/serial/ScriptedPeer.h"
#include "tests/support/FullBacklogListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

namespace serial_test {
namespace {

using namespace std::chrono_literals;
using serial::NetworkPort;
using serial::OpenResult;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Do = 253, Dont = 254, Wont = 252;
constexpr std::uint8_t ComPortOption = 44;

milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// What the server sends as a subnegotiation of the COM port option.
Bytes ServerCommand(Bytes payload)
{
    Bytes bytes{Iac, Sb, ComPortOption};
    for (const std::uint8_t byte : payload) {
        bytes.push_back(byte);
        if (byte == Iac)
            bytes.push_back(Iac);
    }
    bytes.insert(bytes.end(), {Iac, Se});
    return bytes;
}

Bytes Read(NetworkPort& port, std::size_t count)
{
    Bytes buffer(count);
    buffer.resize(port.ReadCom(buffer));
    return buffer;
}

// A port whose name nothing listens at: bound, then closed again.
std::uint16_t ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(NetworkPortOpening, NegotiatesTheOptionsSetsTheLineAndPurges)
{
    ScriptedPeer peer;
    NetworkPort port;
    ASSERT_EQ(port.OpenCom(peer.Name()), OpenResult::Opened) << port.OpenFailureDetail();
    EXPECT_TRUE(port.HoldsPort());
    const Bytes raw = peer.Raw();
    for (const Bytes& offer : {Bytes{Iac, Will, 0}, Bytes{Iac, Do, 0}, Bytes{Iac, Will, 3}, Bytes{Iac, Do, 3},
                               Bytes{Iac, Will, ComPortOption}})
        EXPECT_TRUE(Contains(raw, offer)) << "offer " << int(offer[1]) << " " << int(offer[2]);
    // 19200 baud as four bytes, most significant first; 8 bits, no parity, 1 stop bit,
    // no flow control; DTR and RTS low; then a purge of both buffers.
    const std::vector<Bytes> expected{
        {1, 0x00, 0x00, 0x4B, 0x00}, {2, 8}, {3, 1}, {4, 1}, {5, 1}, {5, 9}, {5, 12}, {12, 3}};
    EXPECT_EQ(peer.Commands(), expected);
    EXPECT_TRUE(peer.Data().empty()) << "option traffic was sent as data";
    port.CloseCom();
    EXPECT_FALSE(port.HoldsPort());
}

TEST(NetworkPortClosing, LowersTheLinesAndEndsTheConnectionInOrder)
{
    // A server that answers the line commands leaves answers unread at the close: a
    // close without reading them would be a reset, which may drop the last commands.
    PeerScript script;
    script.answerControl = true;
    ScriptedPeer peer(script);
    NetworkPort port;
    ASSERT_EQ(port.OpenCom(peer.Name()), OpenResult::Opened) << port.OpenFailureDetail();
    port.SetDTR();
    port.SetRTS();
    std::this_thread::sleep_for(50ms);  // their answers wait, unread
    const auto start = Clock::now();
    port.CloseCom();
    EXPECT_LT(Since(start), 300ms);
    EXPECT_EQ(peer.WaitForEnd(1s), ScriptedPeer::ClientEnd::InOrder);
    const auto commands = peer.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<Bytes>(commands.end() - 2, commands.end()), (std::vector<Bytes>{{5, 9}, {5, 12}}));
}

struct OpeningFault {
    const char* name;
    std::function<void(PeerScript&)> script;
    OpenResult result;
    const char* detail;  // a part of the message's detail
    milliseconds atLeast;
    milliseconds atMost;
};

void PrintTo(const OpeningFault& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkPortOpeningFault : public testing::TestWithParam<OpeningFault> {};

TEST_P(NetworkPortOpeningFault, EndsTheOpeningWithItsResult)
{
    PeerScript script;
    GetParam().script(script);
    ScriptedPeer peer(script);
    NetworkPort port;
    const auto start = Clock::now();
    EXPECT_EQ(port.OpenCom(peer.Name()), GetParam().result);
    const milliseconds took = Since(start);
    EXPECT_GE(took, GetParam().atLeast);
    EXPECT_LE(took, GetParam().atMost);
    EXPECT_NE(port.OpenFailureDetail().find(GetParam().detail), std::string::npos)
        << port.OpenFailureDetail();
    EXPECT_NE(port.OpenFailureDetail().find("127.0.0.1 port " + std::to_string(peer.Port())),
              std::string::npos)
        << port.OpenFailureDetail();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkPortOpeningFault,
    testing::Values(
        OpeningFault{"ComPortOptionRefused", [](PeerScript& s) { s.acceptComPort = false; },
                     OpenResult::WriteParametersFailed, "refused the serial port option", 0ms, 500ms},
        OpeningFault{"SilentServer", [](PeerScript& s) { s.telnet = false; },
                     OpenResult::WriteParametersFailed, "did not accept within 1 s", 950ms, 1600ms},
        OpeningFault{"BinaryRefused", [](PeerScript& s) { s.acceptBinary = false; },
                     OpenResult::WriteParametersFailed, "refused binary transmission", 0ms, 500ms},
        OpeningFault{"SettingsUnanswered", [](PeerScript& s) { s.answerSettings = false; },
                     OpenResult::WriteParametersFailed, "did not confirm the line settings", 950ms, 1600ms},
        OpeningFault{"OtherBaudRate", [](PeerScript& s) { s.answeredBaud = 9600; },
                     OpenResult::WriteParametersFailed, "answered 9600 baud", 0ms, 500ms},
        OpeningFault{"PurgeUnanswered", [](PeerScript& s) { s.answerPurge = false; }, OpenResult::PurgeFailed,
                     "did not confirm the purge", 950ms, 1600ms},
        OpeningFault{"ServerBusy",
                     [](PeerScript& s) {
                         s.greeting = {'P', 'o', 'r', 't', ' ', 'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'};
                         s.hangUpAfterGreeting = true;
                     },
                     OpenResult::OpenFailed,
                     "closed the connection while the port was opening (it said \"Port in use\")", 0ms,
                     500ms},
        // Its words reach a terminal: an escape and a byte that is no UTF-8 come escaped.
        OpeningFault{"ServerWordsEscaped",
                     [](PeerScript& s) {
                         s.greeting = {0x1B, '[', '2', 'J',  'B',  'u',  's', 'y',
                                       0x07, ' ', 'M', 0xFC, '\r', '\n', 'x'};
                         s.hangUpAfterGreeting = true;
                     },
                     OpenResult::OpenFailed, "(it said \"\\x1b[2JBusy\\x07 M\\xfc x\")", 0ms, 500ms}),
    [](const testing::TestParamInfo<OpeningFault>& info) { return std::string(info.param.name); });

TEST(NetworkPortOpening, RefusedConnectionNamesTheReasonAndTheAddress)
{
    const std::uint16_t closed = ClosedLoopbackPort();
    NetworkPort port;
    const auto start = Clock::now();
    EXPECT_EQ(port.OpenCom("rfc2217://127.0.0.1:" + std::to_string(closed)), OpenResult::OpenFailed);
    EXPECT_LT(Since(start), 1000ms);
    const std::string detail = port.OpenFailureDetail();
    EXPECT_NE(detail.find("Connection refused"), std::string::npos) << detail;
    EXPECT_NE(detail.find("127.0.0.1 port " + std::to_string(closed)), std::string::npos) << detail;
    EXPECT_FALSE(port.HoldsPort());
}

// A server that does not answer: while the opening waits, it asks its question at
// least every 50 ms, and the first no ends it with nothing held.
TEST(NetworkPortOpening, WaitsOnlyAsLongAsItsQuestionSaysYes)
{
    constexpr int Asked = 5;
    const struct {
        const char* name;
        bool acceptsConnection;
        bool closes;  // the question closes the port, as the window's close does, and says yes
    } rows[] = {
        {"connection never accepted", false, false},
        {"options never answered", true, false},
        {"port closed while the options wait", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::FullBacklogListener unanswered;
        PeerScript script;
        script.telnet = false;
        ScriptedPeer silent(script);
        NetworkPort port;
        int asked = 0;
        port.SetOpeningWait([&] {
            if (++asked < Asked)
                return true;
            if (row.closes)
                port.CloseCom();
            return row.closes;
        });
        const auto start = Clock::now();
        EXPECT_EQ(port.OpenCom(row.acceptsConnection ? silent.Name() : unanswered.Name()),
                  OpenResult::OpenFailed);
        EXPECT_LE(Since(start), Asked * serial::WaitPollInterval + 250ms);
        EXPECT_EQ(asked, Asked);
        EXPECT_TRUE(port.OpeningGivenUp()) << port.OpenFailureDetail();
        EXPECT_NE(port.OpenFailureDetail().find("given up"), std::string::npos) << port.OpenFailureDetail();
        EXPECT_FALSE(port.HoldsPort());
    }
}

// A server that never stops sending: each search attempt (purge, search command,
// 1-byte read, purge) keeps its 101 ms of reading, so that a search limit and a cancel
// come as on a local port.
TEST(NetworkPortFlood, SearchAttemptsKeepTheirLimit)
{
    constexpr int Attempts = 20;
    for (const char* scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        PeerScript script;
        script.telnet = std::string(scheme) == "rfc2217";
        ScriptedPeer peer(script);
        NetworkPort port;
        ASSERT_EQ(port.OpenCom(peer.Name(scheme)), OpenResult::Opened) << port.OpenFailureDetail();
        port.SelectTimeouts(serial::SearchTimeouts);
        peer.StartFlood();
        std::this_thread::sleep_for(50ms);  // the flood fills the way
        auto attempts = std::async(std::launch::async, [&] {
            for (int i = 0; i < Attempts; ++i) {
                port.PurgeCom();
                port.WriteCom(Bytes{0xEA});
                Read(port, 1);
                port.PurgeCom();
            }
        });
        // Room for the writes and a loaded machine beside the reading.
        const bool ended = attempts.wait_for(Attempts * 101ms + 1s) == std::future_status::ready;
        peer.StopFlood();
        attempts.get();
        EXPECT_TRUE(ended) << "the attempts outlasted their limits while the server sent";
        EXPECT_FALSE(port.DeviceGone());
    }
}

class NetworkPortOpened : public testing::Test {
protected:
    explicit NetworkPortOpened(PeerScript script = {}) : peer_(std::move(script)) {}
    void SetUp() override
    {
        ASSERT_EQ(port_.OpenCom(peer_.Name()), OpenResult::Opened) << port_.OpenFailureDetail();
    }

    ScriptedPeer peer_;
    NetworkPort port_;
};

TEST_F(NetworkPortOpened, DataBytesFFAreDoubledOutAndUndoubledIn)
{
    port_.WriteCom(Bytes{0x01, 0xFF, 0x02, 0xFF, 0xFF});
    ASSERT_TRUE(peer_.WaitForData(5, 1s));
    EXPECT_EQ(peer_.Data(), (Bytes{0x01, 0xFF, 0x02, 0xFF, 0xFF}));
    EXPECT_TRUE(Contains(peer_.Raw(), {0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));

    peer_.Send({0xE7, Iac, Iac, 0x10});
    EXPECT_EQ(Read(port_, 3), (Bytes{0xE7, 0xFF, 0x10}));
}

TEST_F(NetworkPortOpened, CommandsAmongTheReplyBytesNeverReachTheRun)
{
    // A modem state notification between the two reply bytes, and a command split over
    // reads, each piece a read of its own: only the reply comes through.
    Bytes stream{0xE7};
    const Bytes notification = ServerCommand({107, 0x30});
    stream.insert(stream.end(), notification.begin(), notification.end());
    stream.insert(stream.end(), {Iac, Will, 1});  // an option this side has not
    stream.push_back(0xE4);
    peer_.Send(stream, 2, 10ms);
    EXPECT_EQ(Read(port_, 2), (Bytes{0xE7, 0xE4}));
    // The offer is refused once, and the port goes on.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Contains(peer_.Raw(), {Iac, Dont, 1}));
    peer_.Send({Iac, Do, 24, 0x42});
    EXPECT_EQ(Read(port_, 1), Bytes{0x42});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Contains(peer_.Raw(), {Iac, Wont, 24}));
}

class NetworkPortWithStaleData : public NetworkPortOpened {
protected:
    static PeerScript Script()
    {
        PeerScript script;
        script.stale = {0xAA, 0xBB};
        return script;
    }
    NetworkPortWithStaleData() : NetworkPortOpened(Script()) {}
};

TEST_F(NetworkPortWithStaleData, WhatTheServerSentBeforeItPurgedIsDropped)
{
    EXPECT_TRUE(port_.PurgeCom());
    ASSERT_TRUE(peer_.WaitForCommands(9, 1s));
    // The server's answer to the purge comes after the stale bytes; what follows it stays.
    peer_.Send({0xE4});
    EXPECT_EQ(Read(port_, 2), Bytes{0xE4});
}

TEST_F(NetworkPortOpened, ReadsKeepTheLocalLimits)
{
    const struct {
        const char* name;
        serial::CommTimeouts profile;
        std::size_t asked;
        milliseconds atLeast, atMost;
    } rows[] = {
        {"search", serial::SearchTimeouts, 1, 100ms, 180ms},
        {"one-byte exchange", serial::LinkTimeouts, 1, 1095ms, 1250ms},
        {"two-byte exchange", serial::LinkTimeouts, 2, 1195ms, 1350ms},
    };
    for (const auto& row : rows) {
        port_.SelectTimeouts(row.profile);
        const auto start = Clock::now();
        EXPECT_TRUE(Read(port_, row.asked).empty()) << row.name;
        EXPECT_GE(Since(start), row.atLeast) << row.name;
        EXPECT_LE(Since(start), row.atMost) << row.name;
    }
    // A gap of 50 ms after a byte ends an exchange read.
    port_.SelectTimeouts(serial::LinkTimeouts);
    peer_.Send({0xE7});
    const auto start = Clock::now();
    EXPECT_EQ(Read(port_, 2), Bytes{0xE7});
    EXPECT_LE(Since(start), 400ms);
}

TEST_F(NetworkPortOpened, LineOperationsSendControlAndWaitForNoAnswer)
{
    const auto start = Clock::now();
    port_.SetDTR();
    port_.ClearDTR();
    port_.SetRTS();
    port_.ClearRTS();
    EXPECT_LT(Since(start), 100ms);
    // Eight at the opening, then these four.
    ASSERT_TRUE(peer_.WaitForCommands(12, 1s));
    const auto commands = peer_.Commands();
    EXPECT_EQ(std::vector<Bytes>(commands.end() - 4, commands.end()),
              (std::vector<Bytes>{{5, 8}, {5, 9}, {5, 11}, {5, 12}}));
}

TEST_F(NetworkPortOpened, ServerGoneEndsEveryReadAtItsLimitWithoutSpinning)
{
    peer_.HangUp();
    port_.SelectTimeouts(serial::SearchTimeouts);
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Read(port_, 1).empty());
    EXPECT_GE(Since(start), 450ms);
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    const auto cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000000L +
                     (after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                     (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000000L +
                     (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    EXPECT_LT(cpu, 100000L) << "microseconds of processor time while waiting";
    EXPECT_TRUE(port_.DeviceGone());
    // Writes to a server gone away neither fail loudly nor stop the process.
    port_.WriteCom(Bytes{0x01, 0x02});
    port_.SetDTR();
    EXPECT_TRUE(Read(port_, 1).empty());
}

TEST(NetworkPortRaw, SocketNamesCarryTheBytesAloneAndTheLineOperationsDoNothing)
{
    PeerScript script;
    script.telnet = false;
    ScriptedPeer peer(script);
    NetworkPort port;
    ASSERT_EQ(port.OpenCom(peer.Name("socket")), OpenResult::Opened) << port.OpenFailureDetail();
    port.SetDTR();
    port.ClearRTS();
    port.SelectTimeouts(serial::LinkTimeouts);
    port.WriteCom(Bytes{0xEA, 0xFF});
    ASSERT_TRUE(peer.WaitForData(2, 1s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.Raw(), (Bytes{0xEA, 0xFF}));
    peer.Send({0xAA});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(port.PurgeCom());
    peer.Send({0xFF, 0xEB});
    EXPECT_EQ(Read(port, 2), (Bytes{0xFF, 0xEB}));
}

TEST(NetworkPortChoice, TheOnePortOpensNetworkNamesGivenOrMapped)
{
    for (const bool mapped : {false, true}) {
        ScriptedPeer peer;
        serial::ComPort port;
        serial::PortMap map;
        map.Assign("COM3", peer.Name());
        port.SetPortMap(map);
        ASSERT_EQ(port.OpenCom(mapped ? "COM3" : peer.Name()), OpenResult::Opened)
            << port.OpenFailureDetail();
        EXPECT_TRUE(port.HoldsPort());
        port.WriteCom(Bytes{0xEA});
        EXPECT_TRUE(peer.WaitForData(1, 1s)) << (mapped ? "mapped" : "given");
        port.CloseCom();
        EXPECT_FALSE(port.HoldsPort());
    }
}

struct NameCase {
    const char* text;
    bool network;
    const char* host;  // empty: the name is refused
    std::uint16_t port;
    const char* problem;
};

TEST(NetworkPortNames, AreReadOrRefusedWithTheirReason)
{
    const NameCase cases[] = {
        {"rfc2217://bench-pi:4001", true, "bench-pi", 4001, ""},
        {"RFC2217://10.0.0.5:4001/", true, "10.0.0.5", 4001, ""},
        {"socket://[fd00::5]:23", true, "fd00::5", 23, ""},
        {"rfc2217://bench-pi", true, "", 0, "no port number"},
        {"rfc2217://bench-pi:0", true, "", 0, "from 1 to 65535"},
        {"rfc2217://bench-pi:65536", true, "", 0, "from 1 to 65535"},
        {"rfc2217://:4001", true, "", 0, "no host"},
        {"rfc2217://fd00::5:4001", true, "", 0, "must stand in brackets"},
        {"rfc2217://[fd00::5:4001", true, "", 0, "no closing ]"},
        {"rfc2217://bench pi:4001", true, "", 0, "character that no host name has"},
        {"/dev/ttyUSB0", false, "", 0, "neither"},
        {"COM1", false, "", 0, "neither"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(serial::IsNetworkPortName(c.text), c.network) << c.text;
        const serial::NetworkNameParse parsed = serial::ParseNetworkPortName(c.text);
        if (*c.host != '\0') {
            ASSERT_TRUE(parsed.name.has_value()) << c.text << ": " << parsed.problem;
            EXPECT_EQ(parsed.name->host, c.host);
            EXPECT_EQ(parsed.name->port, c.port);
        } else {
            EXPECT_FALSE(parsed.name.has_value()) << c.text;
            EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << c.text << ": " << parsed.problem;
        }
    }
    NetworkPort port;
    EXPECT_EQ(port.OpenCom("rfc2217://bench-pi"), OpenResult::OpenFailed);
    EXPECT_NE(port.OpenFailureDetail().find("no port number"), std::string::npos) << port.OpenFailureDetail();
}

}  // namespace
}  // namespace serial_test
