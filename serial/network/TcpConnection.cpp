// The steps of a TCP connection: a numeric address first, then a name looked up within
// the limit, then each of its addresses in turn; at the end, the orderly close and its drain.
#include "serial/network/TcpConnection.h"

#include "serial/network/BoundedCall.h"

#include <algorithm>
#include <array>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// Builds a failure of the given kind with the reason moved in; Connect uses it for its early
// returns.
ConnectFailure Failure(ConnectFailure::Kind kind, std::string reason)
{
    return ConnectFailure{kind, std::move(reason)};
}

}  // namespace

TcpConnection::TcpConnection(SocketCalls& calls) : calls_(calls)
{
}

// Closes with no drain: no end of stream is sent and the socket is closed at once.
TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Close(std::chrono::milliseconds drain)
{
    if (socket_ == NoSocket)
        return;
    // With no drain, or when the end of stream cannot be sent, the socket is closed without
    // reading from it.
    if (drain.count() > 0 && calls_.EndSending(socket_)) {
        const auto deadline = Clock::now() + drain;
        std::array<std::uint8_t, 512> discarded{};
        // Each wait is only for what remains of the drain, so a peer that keeps sending is read
        // and dropped for at most drain.
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const Readiness ready = calls_.WaitReadable(socket_, deadline - now);
            if (ready == Readiness::Failed)
                break;
            if (ready == Readiness::NotYet)
                continue;
            // A failed receive, including a closed peer's zero bytes, ends the drain early; a
            // receive with nothing ready just loops.
            if (calls_.Receive(socket_, discarded).failed)
                break;  // the peer has ended its side too
        }
    }
    calls_.Close(socket_);
    socket_ = NoSocket;
}

std::optional<ConnectFailure> TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<bool()>& keepWaiting)
{
    Close();
    if (std::string problem = calls_.StartProblem(); !problem.empty())
        return Failure(ConnectFailure::Kind::Other, std::move(problem));
    const auto deadline = Clock::now() + limit;
    bool givenUp = false;
    // givenUp sticks: once keepWaiting says no, it is never asked again and every later check also
    // says no.
    const auto goOn = [&] {
        givenUp = givenUp || (keepWaiting && !keepWaiting());
        return !givenUp;
    };
    const ConnectFailure stopped = Failure(ConnectFailure::Kind::GivenUp, "given up");
    // An address needs no resolver; a name may wait on one for longer than the limit.
    Resolution resolved = calls_.Resolve(host, port, true);
    if (resolved.outcome == Resolution::Outcome::NoName) {
        SocketCalls& calls = calls_;
        // The look-up gets the same limit; the lambda holds its own copies of host and port, and
        // the giving-up question is passed only when one was given.
        std::optional<Resolution> named = CallWithin<Resolution>(
            limit, [&calls, host, port] { return calls.Resolve(host, port, false); }, [](Resolution&) {},
            keepWaiting ? std::function<bool()>(goOn) : std::function<bool()>{}, WaitPollInterval);
        // This is checked before the result, so a caller that gave up gets GivenUp even though no
        // result came either.
        if (givenUp)
            return stopped;
        if (!named)
            return Failure(ConnectFailure::Kind::NoAnswer, "the name " + host + " did not resolve in time");
        resolved = std::move(*named);
    }
    switch (resolved.outcome) {
    case Resolution::Outcome::Found: break;
    case Resolution::Outcome::NoName:
    case Resolution::Outcome::Unknown: return Failure(ConnectFailure::Kind::UnknownHost, resolved.reason);
    case Resolution::Outcome::Failed: return Failure(ConnectFailure::Kind::Other, resolved.reason);
    }

    // Returned as is only when the resolver gave no addresses; each failed address overwrites it,
    // so the last one's failure is the one reported.
    ConnectFailure failure = Failure(ConnectFailure::Kind::UnknownHost, "no address");
    for (const SocketAddress& address : resolved.addresses) {
        const OpenedSocket opened = calls_.Open(address);
        if (opened.socket == NoSocket) {
            failure = opened.failure;
            continue;
        }
        ConnectAttempt attempt = calls_.StartConnect(opened.socket, address);
        // In slices, so that the caller may give up between them.
        while (attempt.state == ConnectAttempt::State::InProgress) {
            // Each wait lasts at most WaitPollInterval and never runs past the deadline: with 120
            // ms left it waits 50, with 30 left it waits 30.
            const auto slice = std::clamp<Clock::duration>(deadline - Clock::now(), Clock::duration::zero(),
                                                           WaitPollInterval);
            attempt = calls_.WaitConnected(opened.socket, slice);
            if (attempt.state != ConnectAttempt::State::InProgress || Clock::now() >= deadline || !goOn())
                break;
        }
        if (givenUp) {
            calls_.Close(opened.socket);
            return stopped;
        }
        // Still in progress here means the deadline came first, so it is reported in the system's
        // words for a timeout.
        if (attempt.state == ConnectAttempt::State::InProgress)
            attempt = ConnectAttempt{ConnectAttempt::State::Failed, calls_.TimedOut()};
        if (attempt.state == ConnectAttempt::State::Failed) {
            calls_.Close(opened.socket);
            failure = attempt.failure;
            // A fast failure leaves the rest of the limit to the next address; once the limit is
            // spent, the remaining addresses are not tried.
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        // Asked once more after connecting, so a no that came during the last wait still gives up.
        if (!goOn()) {
            calls_.Close(opened.socket);
            return stopped;
        }
        // Each packet is a few bytes that wait for their reply: none may wait for more.
        calls_.SendAtOnce(opened.socket);
        // socket_ is set only here, so IsOpen stays false on every failure path.
        socket_ = opened.socket;
        return std::nullopt;
    }
    return failure;
}

TcpConnection::Transfer TcpConnection::Send(std::span<const std::uint8_t> bytes)
{
    // Without a connection, every call reports a failure with no bytes.
    if (socket_ == NoSocket)
        return Transfer{0, true};
    return calls_.Send(socket_, bytes);
}

TcpConnection::Transfer TcpConnection::Receive(std::span<std::uint8_t> buffer)
{
    if (socket_ == NoSocket)
        return Transfer{0, true};
    return calls_.Receive(socket_, buffer);
}

std::size_t TcpConnection::Pending() const
{
    return socket_ == NoSocket ? 0 : calls_.Pending(socket_);
}

TcpConnection::Readiness TcpConnection::WaitReadable(std::chrono::nanoseconds limit)
{
    if (socket_ == NoSocket)
        return Readiness::Failed;
    return calls_.WaitReadable(socket_, limit);
}

TcpConnection::Readiness TcpConnection::WaitWritable(std::chrono::nanoseconds limit)
{
    if (socket_ == NoSocket)
        return Readiness::Failed;
    return calls_.WaitWritable(socket_, limit);
}

}  // namespace serial
