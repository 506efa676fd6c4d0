// downloader-cli as a process over a network port: through a real ser2net server on
// loopback to the simulated target, each run beside the same run over the target's
// own pseudo-terminal, whose every output line it must give but for the port name;
// a network port that does not open; a server that never stops sending, and one that
// does not answer, against the search limit and an interrupt.
#include "CliProcess.h"

#include "cli/common/ExitCodes.h"
#include "tests/support/Flood.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/Ser2netServer.h"
#include "tests/support/ServedTarget.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
// GCC 12 with the sanitizers warns that a std::function inside <regex>'s own code may be
// used uninitialized; the compiler is wrong there, and the warning is for its lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;
using test_support::Ser2netServer;
using test_support::ServedTarget;
using test_support::Server;

constexpr std::size_t Records = 300;
constexpr std::size_t WordsPerRecord = hexgen::SampleShape{}.recordBytes / 2;
constexpr auto RunLimit = 60s;

enum class PortGiven {
    Option,    // -p with the port's own name
    Settings,  // no -p: [Setup] Port=COM3 and [Ports] COM3=<name> in Loader.INI
};

struct NetworkCliCase {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    Server server;
    PortGiven port;
    int code;
};

void PrintTo(const NetworkCliCase& c, std::ostream* os)
{
    *os << c.name;
}

// One program run to its end, and what the target kept.
struct CliRecord {
    std::optional<int> code;
    std::string status;  // standard error, the port's name and the measured times taken out
    std::string output;  // standard output, the same
    bootsim::FlashImage image;
    bool ended = false;      // the target's session ended at the end command
    std::string serverSaid;  // ser2net's own output
};

// The text with the port's name as <port>, and each progress line's time and rate,
// which no two runs share, cut off.
std::string Comparable(std::string text, const std::string& portName)
{
    for (std::size_t at = text.find(portName); at != std::string::npos; at = text.find(portName, at))
        text.replace(at, portName.size(), "<port>");
    static const std::regex timing(", [0-9.]+ s, [0-9]+ bytes/s$", std::regex::multiline);
    return std::regex_replace(text, timing, "");
}

// downloader-cli writing `hexPath` to a fresh target with `fault`: over its
// pseudo-terminal when `server` is empty, else through ser2net bridging to it.
// `during`, when given, runs while the program runs, with the server (or none).
CliRecord RunProgram(const std::function<void(bootsim::Options&)>& fault, std::optional<Server> server,
                     PortGiven port, const std::string& hexPath,
                     const std::function<void(CliProcess&, Ser2netServer*)>& during = {})
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    fault(options);
    ServedTarget line(options, server);
    bootsim::Simulator& target = line.Target();
    const std::string portName = line.PortName();
    std::string ini;
    std::vector<std::string> args;
    if (port == PortGiven::Option)
        args = {"-p", portName};
    else
        ini = "[Setup]\r\nPort=COM3\r\n[Ports]\r\nCOM3=" + portName + "\r\n";
    args.push_back(hexPath);

    TempFolder folder;
    CliProcess program(folder.Path(), ini, args);
    if (during)
        during(program, line.Ser2net());
    CliRecord record;
    record.code = program.Wait(RunLimit);
    record.status = Comparable(program.Status(), portName);
    record.output = Comparable(program.Output(), portName);
    record.ended = record.code == ExitWritten && target.WaitForEnd(5s) &&
                   target.Reason() == bootsim::EndReason::EndCommand;
    target.Stop();
    record.image = target.Image();
    record.serverSaid = line.ServerOutput();
    return record;
}

class NetworkPortProcess : public ::testing::TestWithParam<NetworkCliCase> {};

TEST_P(NetworkPortProcess, PrintsWhatTheLocalRunPrints)
{
    const NetworkCliCase& c = GetParam();
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
    TempFolder files;
    const std::string hexPath = files.Write("image.hex", hex);

    const CliRecord local = RunProgram(c.fault, std::nullopt, c.port, hexPath);
    const CliRecord network = RunProgram(c.fault, c.server, c.port, hexPath);

    for (const CliRecord* run : {&local, &network}) {
        SCOPED_TRACE(run == &local ? "over the pseudo-terminal" : "over ser2net");
        ASSERT_TRUE(run->code.has_value()) << "still running; so far:\n" << run->status;
        EXPECT_EQ(*run->code, c.code) << run->status;
        if (c.code == ExitWritten) {
            EXPECT_TRUE(run->ended);
            const bootsim::ImageComparison comparison =
                bootsim::CompareImage(run->image, bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
            EXPECT_TRUE(comparison.Matches())
                << "first difference at word " << comparison.difference->address;
            EXPECT_EQ(comparison.expectedWords, Records * WordsPerRecord);
        }
    }
    EXPECT_EQ(network.status, local.status) << "ser2net printed:\n" << network.serverSaid;
    EXPECT_EQ(network.output, local.output);
    EXPECT_TRUE(network.image == local.image) << network.image.WrittenCount() << " words kept, "
                                              << local.image.WrittenCount() << " over the pseudo-terminal";
}

void Faultless(bootsim::Options&)
{
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, NetworkPortProcess,
    ::testing::Values(NetworkCliCase{"Telnet", Faultless, Server::Telnet, PortGiven::Option, ExitWritten},
                      NetworkCliCase{"RawTcp", Faultless, Server::Raw, PortGiven::Option, ExitWritten},
                      NetworkCliCase{"TelnetSavedInLoaderIni", Faultless, Server::Telnet, PortGiven::Settings,
                                     ExitWritten},
                      NetworkCliCase{"SwappedReplyToPacket7", [](bootsim::Options& o) { o.wrongReplyTo = 7; },
                                     Server::Telnet, PortGiven::Option, ExitWriteFailed},
                      NetworkCliCase{"LateReplyToPacket7", [](bootsim::Options& o) { o.lateReplyTo = 7; },
                                     Server::Telnet, PortGiven::Option, ExitWriteFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// The server dies while the program searches for the bootloader: the run ends as on
// a local port that goes away during the search, with the same lines.
TEST(NetworkPortGoneProcess, ServerKilledDuringTheSearchEndsAsAPortGone)
{
    TempFolder files;
    const std::string hexPath =
        files.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5}));
    const CliRecord local = RunProgram(
        [](bootsim::Options& o) {
            o.silent = true;
            o.vanishAfterSearches = 3;
        },
        std::nullopt, PortGiven::Option, hexPath);
    const CliRecord network =
        RunProgram([](bootsim::Options& o) { o.silent = true; }, Server::Telnet, PortGiven::Option, hexPath,
                   [](CliProcess& program, Ser2netServer* ser2net) {
                       EXPECT_TRUE(program.WaitForStatus("Press RESET on the Target PIC.", 20s))
                           << program.Status();
                       std::this_thread::sleep_for(300ms);  // a few search attempts
                       ser2net->Kill();
                   });

    for (const CliRecord* run : {&local, &network}) {
        SCOPED_TRACE(run == &local ? "over the pseudo-terminal" : "over ser2net");
        ASSERT_TRUE(run->code.has_value()) << "still running; so far:\n" << run->status;
        EXPECT_EQ(*run->code, ExitPortNotOpened) << run->status;
        EXPECT_TRUE(
            InOrder(run->status, {"Search for bootloader Failed.", "<port> went away during the search"}));
    }
    EXPECT_EQ(network.status, local.status);
    EXPECT_EQ(network.output, local.output);
}

// A socket bound to a free port of 127.0.0.1, listening with `backlog` or not at all.
class LoopbackSocket {
public:
    explicit LoopbackSocket(std::optional<int> backlog)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (backlog && ::listen(fd_, *backlog) != 0))
            throw std::runtime_error("no socket on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint16_t Port() const { return port_; }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct NotOpenedCase {
    const char* name;
    std::optional<int> backlog;  // none: bound but not listening, so every connection is refused
    std::string message;
    std::string reason;
};

void PrintTo(const NotOpenedCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkPortNotOpenedProcess : public ::testing::TestWithParam<NotOpenedCase> {};

TEST_P(NetworkPortNotOpenedProcess, ExitsAsAnyPortNotOpened)
{
    const NotOpenedCase& c = GetParam();
    const LoopbackSocket socket(c.backlog);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(socket.Port());
    TempFolder folder;
    CliProcess program(
        folder.Path(), "",
        {"-p", name, folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5}))});
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();

    EXPECT_EQ(*code, ExitPortNotOpened) << program.Status();
    EXPECT_TRUE(InOrder(
        program.Status(),
        {c.message + "\n", name + " (127.0.0.1 port " + std::to_string(socket.Port()) + ")", c.reason}));
    EXPECT_EQ(program.Status().find("Press RESET"), std::string::npos) << program.Status();
    EXPECT_EQ(program.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Loopback, NetworkPortNotOpenedProcess,
                         ::testing::Values(NotOpenedCase{"ConnectionRefused", std::nullopt,
                                                         "Open port ERROR.", ": Connection refused."},
                                           NotOpenedCase{"ServerSaysNothing", 8,
                                                         "Write port parameters ERROR.",
                                                         " did not accept within 1 s"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw TCP server on 127.0.0.1 that accepts one connection and from then on sends
// without a pause, dropping what comes, until it is destroyed.
class FloodingServer {
public:
    FloodingServer() : listener_(4)
    {
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingServer()
    {
        stopping_ = true;
        thread_.join();
    }
    FloodingServer(const FloodingServer&) = delete;
    FloodingServer& operator=(const FloodingServer&) = delete;

    std::string Name() const { return "socket://127.0.0.1:" + std::to_string(listener_.Port()); }

private:
    void Serve()
    {
        pollfd accepting{listener_.Descriptor(), POLLIN, 0};
        while (!stopping_ && ::poll(&accepting, 1, 20) <= 0) {}
        if (stopping_)
            return;
        const int connection = ::accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
        {
            const test_support::Flood flood(connection);
            std::uint8_t discarded[4096];
            while (!stopping_) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 20) > 0 &&
                    ::recv(connection, discarded, sizeof discarded, MSG_DONTWAIT) == 0)
                    break;  // the program has closed its end
            }
        }
        ::close(connection);
    }

    LoopbackSocket listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The program against a server that floods it or does not answer: the search limit
// and an interrupt end the run as they do on a local port.
struct LimitCase {
    const char* name;
    bool flood;  // else a server whose backlog is full, so that the connection waits
    std::vector<std::string> options;
    bool interrupt;              // SIGINT during the run
    const char* interruptAfter;  // once standard error holds this; when empty, once it runs
    int code;
    std::vector<std::string> lines;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkPortLimitProcess : public ::testing::TestWithParam<LimitCase> {};

TEST_P(NetworkPortLimitProcess, EndsAsOnALocalPort)
{
    const LimitCase& c = GetParam();
    std::optional<FloodingServer> flooding;
    std::optional<test_support::FullBacklogListener> unanswered;
    std::string name;
    if (c.flood)
        name = flooding.emplace().Name();
    else
        name = unanswered.emplace().Name();
    TempFolder folder;
    std::vector<std::string> args{"-p", name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5})));
    CliProcess program(folder.Path(), "", args);
    if (c.interrupt) {
        if (*c.interruptAfter != '\0') {
            ASSERT_TRUE(program.WaitForStatus(c.interruptAfter, 10s)) << program.Status();
        }
        std::this_thread::sleep_for(500ms);  // well into the wait
        program.Signal(SIGINT);
    }
    // The search limit of 2 s, the first pulse and the opening, with room for a loaded
    // machine; an interrupt is seen at the next search attempt or within 50 ms of the
    // opening's wait.
    const std::optional<int> code = program.Wait(6s);
    ASSERT_TRUE(code.has_value()) << "still running; so far:\n" << program.Status();
    EXPECT_EQ(*code, c.code) << program.Status();
    EXPECT_TRUE(InOrder(program.Status(), c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, NetworkPortLimitProcess,
    ::testing::Values(
        LimitCase{"FloodPastTheSearchLimit",
                  true,
                  {"--search-timeout", "2"},
                  false,
                  "",
                  ExitNoBootloader,
                  {"Press RESET on the Target PIC.", "Search for bootloader Timeout ERROR.", "within 2 s."}},
        LimitCase{"FloodThenInterrupt",
                  true,
                  {},
                  true,
                  "Press RESET on the Target PIC.",
                  ExitInterrupted,
                  {"Press RESET on the Target PIC.", "Search for bootloader Cancelled."}},
        LimitCase{"InterruptWhileConnecting",
                  false,
                  {},
                  true,
                  "",
                  ExitInterrupted,
                  {"Write Cancelled.", "the opening was given up before the server answered."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
