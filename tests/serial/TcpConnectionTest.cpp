// The steps of a TCP connection over a scripted set of socket calls: a numeric
// address before any look-up, each address of a name in turn, the limit shared by
// all, the caller giving up, and the orderly close with its drain.
#include "serial/network/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace serial_test {
namespace {

using namespace std::chrono_literals;
using serial::ConnectAttempt;
using serial::ConnectFailure;
using serial::Resolution;
using serial::Socket;
using serial::SocketReadiness;
using serial::SocketTransfer;
using Calls = std::vector<std::string>;

// How an address answers a connection attempt.
enum class Answer {
    Connects,    // at once
    Accepts,     // after one wait
    Refuses,     // at once, as a host with nothing listening
    Silent,      // never: the attempt stays in progress
    CannotOpen,  // no socket can be made for it
};

// Socket calls that answer from a script and write down each call, in order, with
// the address it concerns; a repeated wait for the same attempt is written once.
class ScriptedSockets final : public serial::SocketCalls {
public:
    std::map<std::string, Calls> names;               // a name's look-up: its addresses in order
    std::map<std::string, Answer> answers;            // the numeric addresses and how each answers
    bool endRefused = false;                          // this side's end of the stream cannot be sent
    std::deque<std::optional<SocketTransfer>> drain;  // at the close: each read, or none for a broken wait

    const Calls& Record() const { return record_; }
    void ClearRecord() { record_.clear(); }

    std::string StartProblem() override { return {}; }

    // Each look-up is recorded first; a name read as a numeric address finds nothing and gives
    // NoName, which is how the cases see "read address board-3" followed by "look up board-3".
    Resolution Resolve(const std::string& host, std::uint16_t, bool addressOnly) override
    {
        Note((addressOnly ? "read address " : "look up ") + host);
        Resolution found{Resolution::Outcome::Found, {}, {}};
        if (addressOnly && answers.contains(host))
            found.addresses.push_back(Address(host));
        else if (!addressOnly && names.contains(host))
            for (const std::string& address : names.at(host))
                found.addresses.push_back(Address(address));
        else
            return Resolution{Resolution::Outcome::NoName, "Name or service not known", {}};
        return found;
    }

    serial::OpenedSocket Open(const serial::SocketAddress& address) override
    {
        // Addresses made by Address carry their own text as bytes, so the text can be read back
        // here.
        const std::string text(address.bytes.begin(), address.bytes.end());
        Note("socket " + text);
        // CannotOpen gives no socket number and adds nothing to sockets_, so no close is expected
        // for that address.
        if (answers.at(text) == Answer::CannotOpen)
            return serial::OpenedSocket{serial::NoSocket,
                                        {ConnectFailure::Kind::Other, "Too many open files"}};
        sockets_.push_back(text);
        // Numbers start at 3, so the first socket made is 3, the second 4, and Of subtracts 3 to
        // find the address.
        return serial::OpenedSocket{static_cast<Socket>(sockets_.size() + 2), {}};
    }

    ConnectAttempt StartConnect(Socket socket, const serial::SocketAddress&) override
    {
        Note("connect " + Of(socket));
        // Accepts and Silent both leave the attempt in progress; CannotOpen never reaches here.
        switch (answers.at(Of(socket))) {
        case Answer::Connects: return ConnectAttempt{ConnectAttempt::State::Connected, {}};
        case Answer::Refuses:
            return ConnectAttempt{ConnectAttempt::State::Failed,
                                  {ConnectFailure::Kind::Refused, "Connection refused"}};
        default: return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
        }
    }

    ConnectAttempt WaitConnected(Socket socket, std::chrono::nanoseconds limit) override
    {
        Note("wait for " + Of(socket));
        if (answers.at(Of(socket)) == Answer::Accepts)
            return ConnectAttempt{ConnectAttempt::State::Connected, {}};
        // A silent address sleeps out the whole wait, so real time passes and the connection's own
        // limit runs out; in SilentFirstAddressSpendsTheWholeLimit the 300 ms are spent on the
        // first address and the second is never tried.
        std::this_thread::sleep_for(limit);
        return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
    }

    ConnectFailure TimedOut() override { return {ConnectFailure::Kind::NoAnswer, "Connection timed out"}; }
    void SendAtOnce(Socket socket) override { Note("no delay " + Of(socket)); }
    bool EndSending(Socket socket) override
    {
        Note("end " + Of(socket));
        // endRefused makes EndSending report failure.
        return !endRefused;
    }
    void Close(Socket socket) override { Note("close " + Of(socket)); }

    SocketTransfer Send(Socket socket, std::span<const std::uint8_t> bytes) override
    {
        Note("send " + Of(socket));
        // Every byte is taken at once.
        return SocketTransfer{bytes.size(), false};
    }

    SocketTransfer Receive(Socket socket, std::span<std::uint8_t>) override
    {
        Note("receive " + Of(socket));
        // Receive comes only after WaitReadable has reported Ready, so the front holds a value.
        const std::optional<SocketTransfer> next = drain.front();
        drain.pop_front();
        return *next;
    }

    std::size_t Pending(Socket) override { return 0; }

    SocketReadiness WaitReadable(Socket socket, std::chrono::nanoseconds) override
    {
        Note("wait to read " + Of(socket));
        // An empty drain is never ready, and a missing entry is consumed here as a failed wait, so
        // Receive only ever sees real reads.
        if (drain.empty())
            return SocketReadiness::NotYet;
        if (drain.front())
            return SocketReadiness::Ready;
        drain.pop_front();
        return SocketReadiness::Failed;
    }

    SocketReadiness WaitWritable(Socket, std::chrono::nanoseconds) override { return SocketReadiness::Ready; }

private:
    static serial::SocketAddress Address(const std::string& text)
    {
        // The address text stands in its bytes, so Open and Of can map sockets back to it.
        return serial::SocketAddress{2, 1, 6, {text.begin(), text.end()}};
    }
    std::string Of(Socket socket) const { return sockets_.at(static_cast<std::size_t>(socket) - 3); }
    void Note(const std::string& call)
    {
        // Only back-to-back repeats collapse; "wait to read" calls separated by a receive are each
        // recorded.
        if (record_.empty() || record_.back() != call)
            record_.push_back(call);
    }

    Calls record_;
    Calls sockets_;  // the address of each socket made, by its number
};

struct ConnectCase {
    const char* name;
    const char* host;
    std::map<std::string, Calls> names;
    std::map<std::string, Answer> answers;
    // keepWaiting answers with the opposite of giveUp, so true makes the connection give up at its
    // first question.
    bool giveUp;                                  // the caller says no at its first question
    Calls calls;                                  // as the connection makes them
    std::optional<ConnectFailure::Kind> failure;  // none: connected
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectSteps : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectSteps, TakesTheStepsInOrder)
{
    const ConnectCase& row = GetParam();
    ScriptedSockets sockets;
    sockets.names = row.names;
    sockets.answers = row.answers;
    serial::TcpConnection connection(sockets);
    // The answer never changes within a case, so giving up happens at the first question, during
    // the first wait.
    const std::function<bool()> keepWaiting = [&row] { return !row.giveUp; };
    // Every case uses port 4001 and a limit of 300 ms shared by all the addresses of a name.
    const std::optional<ConnectFailure> failure = connection.Connect(row.host, 4001, 300ms, keepWaiting);

    EXPECT_EQ(sockets.Record(), row.calls);
    // Only the kind of failure is compared; the reason is printed when the check fails.
    EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, row.failure)
        << (failure ? failure->reason : "connected");
    // The connection is open exactly when Connect reported no failure.
    EXPECT_EQ(connection.IsOpen(), !row.failure.has_value());
}

// A name always tries a numeric reading before its look-up, a refusing address is closed before
// the next is opened, and a silent one uses up the whole limit, so the last address is never
// reached.
INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectSteps,
    testing::Values(
        ConnectCase{"NumericAddressIsNeverLookedUp",
                    "10.0.0.7",
                    {},
                    {{"10.0.0.7", Answer::Connects}},
                    false,
                    {"read address 10.0.0.7", "socket 10.0.0.7", "connect 10.0.0.7", "no delay 10.0.0.7"},
                    std::nullopt},
        ConnectCase{"AttemptInProgressIsWaitedFor",
                    "10.0.0.7",
                    {},
                    {{"10.0.0.7", Answer::Accepts}},
                    false,
                    {"read address 10.0.0.7", "socket 10.0.0.7", "connect 10.0.0.7", "wait for 10.0.0.7",
                     "no delay 10.0.0.7"},
                    std::nullopt},
        ConnectCase{"NameWhoseFirstAddressRefusesConnectsToTheNext",
                    "board-3",
                    {{"board-3", {"10.0.0.1", "10.0.0.2"}}},
                    {{"10.0.0.1", Answer::Refuses}, {"10.0.0.2", Answer::Connects}},
                    false,
                    {"read address board-3", "look up board-3", "socket 10.0.0.1", "connect 10.0.0.1",
                     "close 10.0.0.1", "socket 10.0.0.2", "connect 10.0.0.2", "no delay 10.0.0.2"},
                    std::nullopt},
        ConnectCase{"AddressWithoutASocketIsPassedOver",
                    "board-3",
                    {{"board-3", {"10.0.0.1", "10.0.0.2"}}},
                    {{"10.0.0.1", Answer::CannotOpen}, {"10.0.0.2", Answer::Connects}},
                    false,
                    {"read address board-3", "look up board-3", "socket 10.0.0.1", "socket 10.0.0.2",
                     "connect 10.0.0.2", "no delay 10.0.0.2"},
                    std::nullopt},
        ConnectCase{"EveryAddressRefusing",
                    "board-3",
                    {{"board-3", {"10.0.0.1", "10.0.0.2"}}},
                    {{"10.0.0.1", Answer::Refuses}, {"10.0.0.2", Answer::Refuses}},
                    false,
                    {"read address board-3", "look up board-3", "socket 10.0.0.1", "connect 10.0.0.1",
                     "close 10.0.0.1", "socket 10.0.0.2", "connect 10.0.0.2", "close 10.0.0.2"},
                    ConnectFailure::Kind::Refused},
        ConnectCase{"UnknownName",
                    "nowhere",
                    {},
                    {},
                    false,
                    {"read address nowhere", "look up nowhere"},
                    ConnectFailure::Kind::UnknownHost},
        ConnectCase{"SilentFirstAddressSpendsTheWholeLimit",
                    "board-3",
                    {{"board-3", {"10.0.0.1", "10.0.0.2"}}},
                    {{"10.0.0.1", Answer::Silent}, {"10.0.0.2", Answer::Connects}},
                    false,
                    {"read address board-3", "look up board-3", "socket 10.0.0.1", "connect 10.0.0.1",
                     "wait for 10.0.0.1", "close 10.0.0.1"},
                    ConnectFailure::Kind::NoAnswer},
        ConnectCase{"GivenUpWhileAnAttemptWaits",
                    "10.0.0.7",
                    {},
                    {{"10.0.0.7", Answer::Silent}},
                    true,
                    {"read address 10.0.0.7", "socket 10.0.0.7", "connect 10.0.0.7", "wait for 10.0.0.7",
                     "close 10.0.0.7"},
                    ConnectFailure::Kind::GivenUp}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    std::chrono::milliseconds drain;
    bool endRefused;
    std::deque<std::optional<SocketTransfer>> peer;  // each read at the close; none: the wait fails
    Calls calls;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseSteps : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseSteps, EndsTheConnectionInOrder)
{
    const CloseCase& row = GetParam();
    ScriptedSockets sockets;
    sockets.answers = {{"10.0.0.7", Answer::Connects}};
    serial::TcpConnection connection(sockets);
    // The connect is recorded and then cleared, so each case compares only the calls made by
    // Close.
    ASSERT_FALSE(connection.Connect("10.0.0.7", 4001, 300ms).has_value());
    sockets.ClearRecord();
    sockets.endRefused = row.endRefused;
    sockets.drain = row.peer;

    // A drain of zero closes at once without sending an end; otherwise the end is sent and the
    // peer is read until a read reports its end or a wait fails.
    connection.Close(row.drain);
    EXPECT_EQ(sockets.Record(), row.calls);
    EXPECT_FALSE(connection.IsOpen());
    // Each scripted read must be used, so a drain that stops early fails here.
    EXPECT_TRUE(sockets.drain.empty()) << "the peer's bytes were not all read";
}

// A refused end closes without reading, and a broken wait stops the drain after one wait.
INSTANTIATE_TEST_SUITE_P(
    Closes, CloseSteps,
    testing::Values(
        CloseCase{"WithoutDrainNoEndOfStream", 0ms, false, {}, {"close 10.0.0.7"}},
        CloseCase{"DrainReadsUntilThePeerEnds",
                  500ms,
                  false,
                  {SocketTransfer{5, false}, SocketTransfer{0, true}},
                  {"end 10.0.0.7", "wait to read 10.0.0.7", "receive 10.0.0.7", "wait to read 10.0.0.7",
                   "receive 10.0.0.7", "close 10.0.0.7"}},
        CloseCase{"BrokenWaitEndsTheDrain",
                  500ms,
                  false,
                  {std::nullopt},
                  {"end 10.0.0.7", "wait to read 10.0.0.7", "close 10.0.0.7"}},
        CloseCase{"RefusedEndOfStreamClosesAtOnce", 500ms, true, {}, {"end 10.0.0.7", "close 10.0.0.7"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serial_test
