// Whole download runs over a network port, through a real ser2net server on loopback
// to the simulated bootloader. Each run is set beside the same run over the
// simulator's own pseudo-terminal and must end as it does. Then the server killed
// in mid-run, and servers that cannot be reached or do not speak telnet.
#include "download/Engine.h"
#include "download/Messages.h"
#include "serial/ComPort.h"
#include "serial/PortNames.h"
#include "serial/network/NetworkPort.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/Ser2netServer.h"
#include "tests/support/ServedTarget.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include "Fakes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace download {
namespace {

using namespace std::chrono_literals;
using test_support::Ser2netConfig;
using test_support::Ser2netServer;
using test_support::ServedTarget;
using test_support::Server;
using test_support::TempFolder;
using testing::FakeHost;
using testing::Journal;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t Records = 300;
constexpr std::size_t WordsPerRecord = hexgen::SampleShape{}.recordBytes / 2;  // one packet's
// Ample for the few unanswered searches of a target that answers late, short for
// the silent one.
constexpr auto SearchLimit = 2s;
// The reply to a write packet is a 2-byte read: 2 x 100 ms + 1000 ms.
constexpr auto ReplyReadLimit = 1200ms;
// What a loaded machine may add to a limit that the port keeps.
constexpr auto Slack = 1500ms;

const std::vector<std::string> Success{"Writing.", "File Written Correctly."};
const std::vector<std::string> Failure{"Writing.", "Write Failed."};
const std::vector<std::string> TimedOut{"Communication Timeout ERROR.", "Write Failed."};
const std::vector<std::string> NoBootloader{"Press RESET on the Target PIC.",
                                            "Search for bootloader Timeout ERROR."};

// The engine over one serial::ComPort, with the window replaced by a recording fake.
struct PortRun {
    explicit PortRun(const std::string& portName, serial::PortMap map = {})
    {
        host.portName = portName;
        port.SetPortMap(std::move(map));
        engine.SetOptions(RunOptions{.searchLimit = SearchLimit});
    }

    Journal journal;
    FakeHost host{journal};
    serial::ComPort port;
    RunFlags flags;
    Engine engine{host, port, flags};
};

// What a finished run leaves behind, on the host's side and the target's.
struct RunRecord {
    RunOutcome outcome = RunOutcome::NotStarted;
    std::vector<std::string> messages;
    std::vector<std::string> diagnostics;
    std::vector<int> progress;
    bool heldAfter = true;
    bool gone = false;
    bool ended = false;  // a written target's session ended at the end command
    bootsim::Counters seen;
    bootsim::FlashImage image;
    std::string serverSaid;  // ser2net's own output, when it served the run
};

RunRecord Finish(PortRun& run, RunOutcome outcome, bootsim::Simulator& target)
{
    RunRecord record;
    record.outcome = outcome;
    record.messages = run.host.messages;
    record.diagnostics = run.host.diagnostics;
    record.progress = run.host.progress;
    record.heldAfter = run.port.HoldsPort();
    record.gone = run.port.DeviceGone();
    record.ended = outcome == RunOutcome::Written && target.WaitForEnd(5s) &&
                   target.Reason() == bootsim::EndReason::EndCommand;
    target.Stop();
    record.seen = target.Stats();
    record.image = target.Image();
    return record;
}

std::vector<std::string> Last(const std::vector<std::string>& messages, std::size_t count)
{
    if (messages.size() < count)
        return messages;
    return {messages.end() - static_cast<std::ptrdiff_t>(count), messages.end()};
}

// The expected image: every program word of the sample, none beyond.
void ExpectWholeImage(const bootsim::FlashImage& image, const std::string& hex)
{
    const bootsim::ImageComparison comparison =
        bootsim::CompareImage(image, bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
    EXPECT_TRUE(comparison.Matches()) << "first difference at word " << comparison.difference->address;
    EXPECT_EQ(comparison.expectedWords, Records * WordsPerRecord);
    EXPECT_EQ(image.WrittenCount(), comparison.expectedWords);
}

enum class Naming {
    Direct,
    MappedCom3
};  // the name the run opens: the port's own, or COM3 mapped to it

// The host's pause in an event pump once `after` packets are acknowledged: long enough
// for the target's noise to go out between two exchanges, so that the next exchange's
// purge must drop it.
std::function<void(PortRun&, bootsim::Simulator&)> PauseAfterPackets(std::size_t after,
                                                                     std::chrono::milliseconds pause)
{
    return [after, pause](PortRun& run, bootsim::Simulator&) {
        run.host.atMessage["Writing."] = [&run, after, pause] {
            // Two pumps a record; every pump comes before an exchange's purge.
            const int at = run.host.pumps + 2 * static_cast<int>(after) + 1;
            run.host.atPump[at] = [pause] { std::this_thread::sleep_for(pause); };
        };
    };
}

struct NetworkCase {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    Server server;
    Naming naming;
    RunOutcome outcome;
    std::vector<std::string> lastMessages;  // the last ones written, oldest first
    std::function<void(PortRun&, bootsim::Simulator&)> scene = {};
};

void PrintTo(const NetworkCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunOverNetwork : public ::testing::TestWithParam<NetworkCase> {
protected:
    // One whole run to a fresh simulated target: over its pseudo-terminal when
    // `server` is empty, else through ser2net bridging to it.
    RunRecord RunOnce(const std::string& path, std::optional<Server> server)
    {
        const NetworkCase& c = GetParam();
        bootsim::Options options;
        options.sessionLimit = 60s;
        c.fault(options);
        ServedTarget line(options, server);
        bootsim::Simulator& target = line.Target();
        std::string portName = line.PortName();
        serial::PortMap map;
        if (c.naming == Naming::MappedCom3) {
            map.Assign("COM3", portName);
            portName = "COM3";
        }
        PortRun run(portName, map);
        if (c.scene)
            c.scene(run, target);
        const RunOutcome outcome = run.engine.Programing(path);
        RunRecord record = Finish(run, outcome, target);
        record.serverSaid = line.ServerOutput();
        return record;
    }
};

TEST_P(RunOverNetwork, EndsAsTheLocalRunDoes)
{
    const NetworkCase& c = GetParam();
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
    TempFolder folder;
    const std::string path = folder.Write("sample.hex", hex);

    const RunRecord local = RunOnce(path, std::nullopt);
    const RunRecord network = RunOnce(path, c.server);
    bootsim::Options faults;
    c.fault(faults);

    for (const RunRecord* run : {&local, &network}) {
        SCOPED_TRACE(run == &local ? "over the pseudo-terminal" : "over ser2net");
        EXPECT_EQ(run->outcome, c.outcome);
        EXPECT_EQ(Last(run->messages, c.lastMessages.size()), c.lastMessages);
        EXPECT_FALSE(run->heldAfter);
        EXPECT_EQ(run->seen.noiseSent > 0, faults.noise);
        if (c.outcome == RunOutcome::Written) {
            EXPECT_TRUE(run->ended);
            ExpectWholeImage(run->image, hex);
        }
    }
    // Every message, the progress bar's every position, what the target took and
    // kept: all as on the local line.
    EXPECT_EQ(network.messages, local.messages) << "ser2net printed:\n" << network.serverSaid;
    EXPECT_EQ(network.diagnostics, local.diagnostics);
    EXPECT_EQ(network.progress, local.progress);
    EXPECT_EQ(network.seen.packets, local.seen.packets);
    EXPECT_EQ(network.seen.words, local.seen.words);
    EXPECT_EQ(network.seen.errors, local.seen.errors);
    EXPECT_EQ(network.seen.ends, local.seen.ends);
    EXPECT_EQ(network.seen.strayReceived, local.seen.strayReceived);
    EXPECT_TRUE(network.image == local.image) << network.image.WrittenCount() << " words kept, "
                                              << local.image.WrittenCount() << " over the pseudo-terminal";
}

void Faultless(bootsim::Options&)
{
}

INSTANTIATE_TEST_SUITE_P(Ser2net, RunOverNetwork, ::testing::Values(
    NetworkCase{"Telnet", Faultless, Server::Telnet, Naming::Direct, RunOutcome::Written, Success},
    NetworkCase{"RawTcp", Faultless, Server::Raw, Naming::Direct, RunOutcome::Written, Success},
    NetworkCase{"TelnetAsCom3", Faultless, Server::Telnet, Naming::MappedCom3, RunOutcome::Written, Success},
    NetworkCase{"RawTcpAsCom3", Faultless, Server::Raw, Naming::MappedCom3, RunOutcome::Written, Success},
    NetworkCase{"SilentTarget", [](bootsim::Options& o) { o.silent = true; }, Server::Telnet, Naming::Direct,
                RunOutcome::SearchTimedOut, NoBootloader},
    NetworkCase{"SilentTargetRawTcp", [](bootsim::Options& o) { o.silent = true; }, Server::Raw, Naming::Direct,
                RunOutcome::SearchTimedOut, NoBootloader},
    NetworkCase{"AnswersAfterSomeSearches", [](bootsim::Options& o) { o.answerAfterSearches = 5; }, Server::Telnet,
                Naming::Direct, RunOutcome::Written, Success},
    NetworkCase{"SwappedReplyToPacket7", [](bootsim::Options& o) { o.wrongReplyTo = 7; }, Server::Telnet,
                Naming::Direct, RunOutcome::ExchangeFailed, Failure},
    NetworkCase{"LoneReplyByteToPacket7", [](bootsim::Options& o) { o.shortReplyTo = 7; }, Server::Telnet,
                Naming::Direct, RunOutcome::ExchangeFailed, Failure},
    NetworkCase{"LateReplyToPacket7", [](bootsim::Options& o) { o.lateReplyTo = 7; }, Server::Telnet,
                Naming::Direct, RunOutcome::ExchangeFailed, TimedOut},
    NetworkCase{"LateReplyToPacket7RawTcp", [](bootsim::Options& o) { o.lateReplyTo = 7; }, Server::Raw,
                Naming::Direct, RunOutcome::ExchangeFailed, TimedOut},
    NetworkCase{"SurplusBytesAfterEveryAnswer", [](bootsim::Options& o) { o.extraBytes = true; }, Server::Telnet,
                Naming::Direct, RunOutcome::Written, Success},
    NetworkCase{"SurplusBytesAfterEveryAnswerRawTcp", [](bootsim::Options& o) { o.extraBytes = true; }, Server::Raw,
                Naming::Direct, RunOutcome::Written, Success},
    // The noise goes out once the host has been quiet for 200 ms after an answer,
    // which happens only in the host's 500 ms pause: it is on the line, and on its
    // way through the server, before the next exchange purges.
    NetworkCase{"NoiseBetweenExchanges",
                [](bootsim::Options& o) {
                    o.noise = true;
                    o.noisePause = 200ms;
                },
                Server::Telnet, Naming::Direct, RunOutcome::Written, Success, PauseAfterPackets(10, 500ms)},
    NetworkCase{"NoiseBetweenExchangesRawTcp",
                [](bootsim::Options& o) {
                    o.noise = true;
                    o.noisePause = 200ms;
                },
                Server::Raw, Naming::Direct, RunOutcome::Written, Success, PauseAfterPackets(10, 500ms)},
    NetworkCase{"TargetVanishesAfterPacket7", [](bootsim::Options& o) { o.vanishAfter = 7; }, Server::Telnet,
                Naming::Direct, RunOutcome::ExchangeFailed, TimedOut},
    NetworkCase{"NoReplyToEndCommand", [](bootsim::Options& o) { o.noEndReply = true; }, Server::Telnet,
                Naming::Direct, RunOutcome::ExchangeFailed, TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

// CPU time this thread has used: the engine's reads and waits run on it.
Seconds ThreadCpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto time = [](const timeval& t) {
        return Seconds(static_cast<double>(t.tv_sec) + t.tv_usec / 1e6);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// When the server dies: in the event pump before a packet goes, so that the packet's
// write meets the dropped connection, or while the host waits for that packet's
// reply, which the target holds back, so that the read meets it.
enum class KillMoment {
    BetweenExchanges,
    AwaitingTheReply
};

struct KillCase {
    const char* name;
    Server server;
    KillMoment moment;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

class Ser2netKilled : public ::testing::TestWithParam<KillCase> {};

constexpr std::size_t KillAtPacket = 20;

// The server's host loses power in mid-run: the connection drops as an adapter
// vanishes, and the run ends as a local run to a target that vanished after the same
// packet does, within the reply's read limit, with the thread waiting, not spinning.
TEST_P(Ser2netKilled, EndsAsAVanishedTarget)
{
    const KillCase& c = GetParam();
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
    TempFolder folder;
    const std::string path = folder.Write("sample.hex", hex);

    bootsim::Options options;
    options.sessionLimit = 60s;
    if (c.moment == KillMoment::AwaitingTheReply)
        options.lateReplyTo = KillAtPacket;
    ServedTarget line(options, c.server);
    bootsim::Simulator& target = line.Target();
    Ser2netServer& ser2net = *line.Ser2net();
    PortRun run(ser2net.PortName());

    std::atomic<std::size_t> packetsAtKill{0};
    const auto kill = [&] {
        packetsAtKill = target.Stats().packets;
        ser2net.Kill();
    };
    // The last exchange of the run begins after this pump.
    std::optional<Clock::time_point> lastExchange;
    Seconds cpuAtLastExchange{};
    run.host.atMessage["Writing."] = [&] {
        // Two pumps a record: this is the one just before the packet's purge and write.
        run.host.atPump[run.host.pumps + 2 * static_cast<int>(KillAtPacket)] = [&] {
            lastExchange = Clock::now();
            cpuAtLastExchange = ThreadCpuTime();
            if (c.moment == KillMoment::BetweenExchanges)
                kill();
        };
    };
    std::atomic<bool> runOver{false};
    std::thread watch([&] {
        if (c.moment != KillMoment::AwaitingTheReply)
            return;
        while (!runOver && target.Stats().packets < KillAtPacket)
            std::this_thread::sleep_for(1ms);
        if (!runOver)
            kill();
    });
    const RunOutcome outcome = run.engine.Programing(path);
    const Clock::time_point endedAt = Clock::now();
    const Seconds cpu = ThreadCpuTime() - cpuAtLastExchange;
    runOver = true;
    watch.join();
    ASSERT_FALSE(ser2net.Running()) << "the server was never killed";
    ASSERT_TRUE(lastExchange.has_value()) << "the run never reached packet " << KillAtPacket;
    const Seconds ending = endedAt - *lastExchange;
    const RunRecord network = Finish(run, outcome, target);

    EXPECT_EQ(packetsAtKill, c.moment == KillMoment::BetweenExchanges ? KillAtPacket - 1 : KillAtPacket);
    EXPECT_EQ(network.seen.packets, packetsAtKill) << "a packet reached the target after the server's end";
    EXPECT_TRUE(network.gone) << "the port did not notice the connection drop";
    EXPECT_FALSE(network.heldAfter);
    // The packet's exchange waits out its read and no longer.
    EXPECT_GE(ending, ReplyReadLimit - 100ms);
    EXPECT_LE(ending, ReplyReadLimit + Slack);
    EXPECT_LT(cpu, ending / 4) << "the ending took " << ending.count() << " s";

    bootsim::Options vanishing;
    vanishing.sessionLimit = 60s;
    vanishing.vanishAfter = KillAtPacket - 1;
    bootsim::Simulator localTarget(vanishing);
    localTarget.Start();
    PortRun localRun(localTarget.SlavePath());
    const RunRecord local = Finish(localRun, localRun.engine.Programing(path), localTarget);

    EXPECT_EQ(local.outcome, RunOutcome::ExchangeFailed);
    EXPECT_EQ(Last(local.messages, TimedOut.size()), TimedOut);
    EXPECT_EQ(network.outcome, local.outcome);
    EXPECT_EQ(network.messages, local.messages);
    EXPECT_EQ(network.progress, local.progress);
    // The target keeps what the local one keeps, and the words of the packet whose
    // reply it held back when the server died.
    const std::map<std::uint16_t, std::uint16_t> kept = network.image.Words();
    for (const auto& [address, word] : local.image.Words()) {
        const auto found = kept.find(address);
        EXPECT_TRUE(found != kept.end() && found->second == word) << "word " << address;
    }
    EXPECT_EQ(kept.size(),
              local.image.WrittenCount() + WordsPerRecord * (network.seen.packets - local.seen.packets));
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, Ser2netKilled,
    ::testing::Values(KillCase{"TelnetBetweenExchanges", Server::Telnet, KillMoment::BetweenExchanges},
                      KillCase{"RawTcpBetweenExchanges", Server::Raw, KillMoment::BetweenExchanges},
                      KillCase{"TelnetAwaitingTheReply", Server::Telnet, KillMoment::AwaitingTheReply},
                      KillCase{"RawTcpAwaitingTheReply", Server::Raw, KillMoment::AwaitingTheReply}),
    [](const auto& info) { return std::string(info.param.name); });

// Something on loopback that a network port name can point at, other than a serial
// server that works: what it is decides how the opening fails.
class Peer {
public:
    virtual ~Peer() = default;
    virtual std::string Host() const { return "127.0.0.1"; }
    virtual std::uint16_t Port() const = 0;
};

// A socket bound to a free loopback port; with `backlog`, listening.
class BoundSocket : public Peer {
public:
    explicit BoundSocket(int family = AF_INET, std::optional<int> backlog = std::nullopt) : family_(family)
    {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            size = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(address);
            in4.sin_family = AF_INET;
            in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof in4;
        }
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                 (!backlog || ::listen(fd_, *backlog) == 0);
        address_ = address;
        size_ = size;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    ~BoundSocket() override
    {
        for (const int fd : clients_)
            ::close(fd);
        if (fd_ >= 0)
            ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool Bound() const { return bound_; }
    std::string Host() const override { return family_ == AF_INET6 ? "[::1]" : "127.0.0.1"; }
    std::uint16_t Port() const override { return port_; }

    enum class Connection {
        Made,
        Pending,
        Failed
    };
    // A connection from here to the socket, waited for at most `limit`; the client
    // stays open, never accepted, as long as the socket.
    Connection ConnectClient(std::chrono::milliseconds limit)
    {
        const int fd = ::socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Connection::Failed;
        clients_.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), size_) == 0)
            return Connection::Made;
        if (errno != EINPROGRESS)
            return Connection::Failed;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(limit.count())) == 0)
            return Connection::Pending;
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                   ? Connection::Made
                   : Connection::Failed;
    }

private:
    int family_;
    int fd_ = -1;
    bool bound_ = false;
    sockaddr_storage address_{};
    socklen_t size_ = 0;
    std::uint16_t port_ = 0;
    std::vector<int> clients_;
};

// Bound but not listening: the port stays this test's, and the kernel refuses
// every connection to it.
std::unique_ptr<Peer> NothingListens()
{
    return std::make_unique<BoundSocket>();
}

std::unique_ptr<Peer> NothingListensOnIpv6()
{
    auto socket = std::make_unique<BoundSocket>(AF_INET6);
    if (!socket->Bound())
        return nullptr;
    return socket;
}

// A listener that never accepts, its queue (listen backlog 0: room for one) filled
// by a connection of its own: the kernel drops every further SYN, as a host that is
// off or a firewall that drops the port does, without a packet leaving loopback.
std::unique_ptr<Peer> NoAnswer()
{
    auto socket = std::make_unique<BoundSocket>(AF_INET, 0);
    if (!socket->Bound())
        throw std::runtime_error("no listening socket on loopback");
    for (int filled = 0; filled < 8; ++filled) {
        switch (socket->ConnectClient(300ms)) {
        case BoundSocket::Connection::Made: break;
        case BoundSocket::Connection::Pending: return socket;  // its SYN went unanswered: the queue is full
        case BoundSocket::Connection::Failed: throw std::runtime_error("no connection to the listener");
        }
    }
    throw std::runtime_error("the full accept queue still lets connections in");
}

// Listening; the kernel completes each connection, and nothing ever says a word.
std::unique_ptr<Peer> SilentListener()
{
    auto socket = std::make_unique<BoundSocket>(AF_INET, 8);
    if (!socket->Bound())
        throw std::runtime_error("no listening socket on loopback");
    return socket;
}

// ser2net with a raw TCP accepter, passing the telnet offer on to a line that
// nobody reads.
class RawSer2net : public Peer {
public:
    RawSer2net() : server_(Ser2netConfig{.device = line_.SlavePath(), .rfc2217 = false}) {}
    std::uint16_t Port() const override { return server_.Port(); }

private:
    test_support::PseudoTerminal line_;
    Ser2netServer server_;
};

// ser2net with its one connection taken by another client, which has heard the
// server's first words: the next connection is told so and closed.
class HeldSer2net : public Peer {
public:
    HeldSer2net() : server_(Ser2netConfig{.device = line_.SlavePath()})
    {
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server_.Port());
        pollfd wait{client_, POLLIN, 0};
        std::uint8_t first = 0;
        if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::poll(&wait, 1, 3000) != 1 || ::recv(client_, &first, 1, 0) != 1)
            throw std::runtime_error("the first client got no word from ser2net");
    }
    ~HeldSer2net() override
    {
        if (client_ >= 0)
            ::close(client_);
    }
    std::uint16_t Port() const override { return server_.Port(); }

private:
    test_support::PseudoTerminal line_;
    Ser2netServer server_;
    int client_ = -1;
};

struct OpenFailureCase {
    const char* name;
    std::function<std::unique_ptr<Peer>()> peer;  // none: the address could not be bound
    serial::OpenResult result;
    std::string reason;               // in the detail line, with the name and the address
    std::chrono::milliseconds limit;  // the opening's limit that gives up; 0: none waited
};

void PrintTo(const OpenFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkPortNotOpened : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(NetworkPortNotOpened, SaysWhyWithinTheOpeningsLimit)
{
    const OpenFailureCase& c = GetParam();
    const std::unique_ptr<Peer> peer = c.peer();
    ASSERT_TRUE(peer) << "no socket could be bound to this loopback address";
    const std::string name = "rfc2217://" + peer->Host() + ":" + std::to_string(peer->Port());
    const std::string address = peer->Host() + " port " + std::to_string(peer->Port());

    TempFolder folder;
    const std::string path =
        folder.Write("sample.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5}));
    PortRun run(name);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(run.engine.Programing(path), RunOutcome::PortNotOpened);
    const Seconds took = Clock::now() - start;

    EXPECT_EQ(run.host.messages, std::vector<std::string>{std::string(OpenFailureMessage(c.result).text)});
    ASSERT_EQ(run.host.diagnostics.size(), 1u);
    const std::string& detail = run.host.diagnostics.front();
    EXPECT_NE(detail.find(name), std::string::npos) << detail;
    EXPECT_NE(detail.find(address), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.reason), std::string::npos) << detail;
    EXPECT_FALSE(run.port.HoldsPort());
    if (c.limit == 0ms) {
        EXPECT_LT(took, serial::OptionsLimit) << "a refusal waited";
    } else {
        EXPECT_GE(took, c.limit - 100ms);
        EXPECT_LE(took, c.limit + Slack);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, NetworkPortNotOpened,
    ::testing::Values(OpenFailureCase{"NothingListens", NothingListens, serial::OpenResult::OpenFailed,
                                      "Connection refused", 0ms},
                      OpenFailureCase{"NothingListensOnIpv6", NothingListensOnIpv6,
                                      serial::OpenResult::OpenFailed, "Connection refused", 0ms},
                      OpenFailureCase{"NoAnswerToTheConnection", NoAnswer, serial::OpenResult::OpenFailed,
                                      "no answer within 3 s", serial::ConnectLimit},
                      OpenFailureCase{"Ser2netHeldByAnotherClient",
                                      [] { return std::make_unique<HeldSer2net>(); },
                                      serial::OpenResult::OpenFailed,
                                      "closed the connection while the port was opening", 0ms},
                      OpenFailureCase{"SilentListener", SilentListener,
                                      serial::OpenResult::WriteParametersFailed, "did not accept within 1 s",
                                      serial::OptionsLimit},
                      OpenFailureCase{"Ser2netWithoutTelnet", [] { return std::make_unique<RawSer2net>(); },
                                      serial::OpenResult::WriteParametersFailed, "did not accept within 1 s",
                                      serial::OptionsLimit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace download
