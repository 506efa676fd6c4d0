// The scripted RFC 2217 peer: one accepted connection served on a thread of its own.
#include "tests/serial/ScriptedPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace serial_test {
namespace {

// Telnet command bytes as RFC 854 numbers them; Will through Dont form the range 251 to 254, which
// Take tests with a single comparison.
constexpr std::uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
// TRANSMIT-BINARY is telnet option 0 and COM-PORT-OPTION is option 44 of RFC 2217.
constexpr std::uint8_t Binary = 0, ComPortOption = 44;
// RFC 2217 client command codes; Answer replies to each with its code plus 100.
constexpr std::uint8_t SetBaud = 1, SetControl = 5, Purge = 12;

}  // namespace

ScriptedPeer::ScriptedPeer(PeerScript script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind lets the kernel choose a free loopback port, and getsockname
    // reads that choice back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The || chain stops at the first failure, so a failed socket() never reaches bind with -1.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the peer cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // The thread starts last, so Serve finds listener_ and port_ already set.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // The flood was built with the connection's descriptor, so it is destroyed before HangUp
    // closes that descriptor.
    flood_.reset();
    // Serve checks stopping_ between polls of 20 ms, so join returns soon after, except while it
    // waits up to a second for the client's first bytes after a greeting.
    stopping_ = true;
    thread_.join();
    // Serve may already have closed the connection; HangUp skips a descriptor of -1.
    HangUp();
    ::close(listener_);
}

std::string ScriptedPeer::Name(const char* scheme) const
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedPeer::Serve()
{
    pollfd accepting{listener_, POLLIN, 0};
    // Short polls let a destructor that runs before any client connects stop the loop; a poll
    // error also just loops.
    while (!stopping_ && ::poll(&accepting, 1, 20) <= 0) {}
    if (stopping_)
        return;
    {
        // connection_ is set under sendMutex_ because SendNow, StartFlood and HangUp read or clear
        // it from other threads under the same lock.
        std::lock_guard lock(sendMutex_);
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int on = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (!script_.greeting.empty())
        SendNow(script_.greeting);
    if (script_.hangUpAfterGreeting) {
        // The client's first bytes are read before the close, so that it is a close
        // and not a reset, which would drop the greeting on the client's side.
        pollfd first{connection_, POLLIN, 0};
        // Waits at most one second; a client that says nothing is closed on anyway.
        if (::poll(&first, 1, 1000) > 0) {
            std::uint8_t discarded[256];
            (void)::recv(connection_, discarded, sizeof discarded, 0);
        }
        HangUp();
        return;
    }
    std::uint8_t chunk[256];
    while (!stopping_) {
        int fd;
        {
            // The descriptor is copied under the lock because HangUp on the test's thread may set
            // it to -1 at any time.
            std::lock_guard lock(sendMutex_);
            fd = connection_;
        }
        if (fd < 0)
            return;
        pollfd wait{fd, POLLIN, 0};
        // A timeout or a poll error goes back to check stopping_.
        if (::poll(&wait, 1, 20) <= 0)
            continue;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            {
                std::lock_guard lock(mutex_);
                // Zero is the client's orderly end, and a negative result is an error; a reset
                // already seen by SendNow turns even a zero into Reset, because after a reset the
                // read may show only the end.
                end_ = got == 0 && !sawReset_ ? ClientEnd::InOrder : ClientEnd::Reset;
            }
            changed_.notify_all();
            HangUp();  // the server's side of the close
            return;
        }
        // Take may send answers from this thread as it reads.
        for (ssize_t i = 0; i < got; ++i)
            Take(chunk[i]);
        // Waiters are woken once per chunk, after every byte of it has been recorded.
        changed_.notify_all();
    }
}

void ScriptedPeer::Take(std::uint8_t byte)
{
    // mutex_ guards the recorded bytes and the reading state; the cases that answer release it
    // before SendNow, which takes sendMutex_ first and then mutex_, so holding mutex_ across the
    // send would take the two locks in the opposite order.
    std::unique_lock lock(mutex_);
    // Every byte goes to raw_, commands included, in raw and telnet mode alike.
    raw_.push_back(byte);
    switch (state_) {
    case 0:
        if (byte == Iac)
            state_ = 1;
        else if (script_.telnet)
            data_.push_back(byte);
        break;
    case 1:
        state_ = 0;
        // IAC IAC is one 0xFF data byte; any other command byte after IAC (NOP, a stray SE) is
        // dropped.
        if (byte == Iac)
            data_.push_back(Iac);
        else if (byte >= Will && byte <= Dont)
            verb_ = byte, state_ = 2;
        else if (byte == Sb)
            sub_.clear(), state_ = 3;
        break;
    case 2: {
        state_ = 0;
        lock.unlock();
        if (!script_.telnet)
            break;
        // Option 3 is accepted as well, and every other option is refused.
        const bool accepted = byte == ComPortOption ? script_.acceptComPort
                              : byte == Binary      ? script_.acceptBinary
                                                    : byte == 3;
        // A WILL gets DO or DONT, and a DO gets WILL or WONT, but the peer never offers
        // COM-PORT-OPTION itself; WONT and DONT get no reply.
        if (verb_ == Will)
            SendNow({Iac, accepted ? Do : Dont, byte});
        else if (verb_ == Do)
            SendNow({Iac, accepted && byte != ComPortOption ? Will : Wont, byte});
        break;
    }
    case 3:
        // The first byte after SB names the option.
        sub_.push_back(byte);  // the option
        state_ = 4;
        break;
    case 4:
        if (byte == Iac)
            state_ = 5;
        else
            sub_.push_back(byte);
        break;
    case 5:
        // Inside a subnegotiation IAC IAC is a literal 0xFF; any other byte after IAC, normally
        // SE, ends it.
        if (byte == Iac) {
            sub_.push_back(Iac);
            state_ = 4;
        } else {
            state_ = 0;
            // Only COM-PORT subnegotiations that carry a command code are recorded; for IAC SB 44
            // 1 0 0 37 128 IAC SE the payload is {1, 0, 0, 37, 128}.
            if (sub_.size() >= 2 && sub_[0] == ComPortOption) {
                std::vector<std::uint8_t> payload(sub_.begin() + 1, sub_.end());
                commands_.push_back(payload);
                lock.unlock();
                Answer(payload);
            }
        }
        break;
    }
}

void ScriptedPeer::Answer(const std::vector<std::uint8_t>& payload)
{
    if (!script_.telnet)
        return;
    // The payload is never empty, since Take passes on only subnegotiations of two bytes or more.
    const std::uint8_t code = payload[0];
    std::vector<std::uint8_t> value(payload.begin() + 1, payload.end());
    if (code == Purge) {
        if (!script_.answerPurge)
            return;
        // purges_ counts before it increments, so the first purge is answered plainly and each
        // later one is preceded by the stale bytes.
        if (purges_++ > 0 && !script_.stale.empty())
            SendNow(script_.stale);
    } else if (code == SetControl && payload.size() == 2 && payload[1] >= 8) {
        if (!script_.answerControl)
            return;
    } else if (!script_.answerSettings) {
        return;
    }
    if (code == SetBaud && script_.answeredBaud != 0) {
        const std::uint32_t baud = script_.answeredBaud;
        // The baud is sent big-endian: 115200 is 0x0001C200, sent as {0x00, 0x01, 0xC2, 0x00}.
        value = {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                 static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    }
    // The server's code is the client's plus 100, so SET-BAUDRATE 1 is answered as 101.
    std::vector<std::uint8_t> answer{Iac, Sb, ComPortOption, static_cast<std::uint8_t>(code + 100)};
    for (const std::uint8_t byte : value) {
        answer.push_back(byte);
        // A 0xFF in the value is doubled, so it is not read as the end of the subnegotiation.
        if (byte == Iac)
            answer.push_back(Iac);
    }
    answer.insert(answer.end(), {Iac, Se});
    SendNow(answer);
}

void ScriptedPeer::SendNow(const std::vector<std::uint8_t>& bytes)
{
    // sendMutex_ keeps answers, flood pieces and HangUp from interleaving. A short send is not
    // retried, and errors other than reset or broken pipe are ignored.
    std::lock_guard lock(sendMutex_);
    if (connection_ >= 0 && ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 &&
        (errno == ECONNRESET || errno == EPIPE)) {
        std::lock_guard record(mutex_);
        sawReset_ = true;  // a reset shows to a sender, and a later read may then see only the end
    }
}

void ScriptedPeer::Send(const std::vector<std::uint8_t>& bytes, std::size_t piece,
                        std::chrono::milliseconds pause)
{
    // A piece of zero sends everything at once.
    if (piece == 0)
        piece = bytes.size();
    // Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause before the second and the third.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0)
            std::this_thread::sleep_for(pause);
        SendNow(std::vector<std::uint8_t>(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece))));
    }
}

void ScriptedPeer::StartFlood()
{
    // A raw client may have connected before the peer accepted it.
    int fd = -1;
    // Polls for up to about a second in 1 ms steps; if nothing was accepted by then, fd is still
    // -1 when the flood is built.
    for (int waited = 0; fd < 0 && waited < 1000; ++waited) {
        {
            std::lock_guard lock(sendMutex_);
            fd = connection_;
        }
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Over telnet the flood's pieces stay clear of the answers.
    flood_ = std::make_unique<test_support::Flood>(fd, script_.telnet ? &sendMutex_ : nullptr);
}

void ScriptedPeer::HangUp()
{
    std::lock_guard lock(sendMutex_);
    // Setting -1 makes HangUp idempotent and tells SendNow and Serve the connection is gone.
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
}

std::vector<std::uint8_t> ScriptedPeer::Raw() const
{
    std::lock_guard lock(mutex_);
    return raw_;
}

std::vector<std::uint8_t> ScriptedPeer::Data() const
{
    std::lock_guard lock(mutex_);
    // A raw peer has no telnet reading, so its data is every byte.
    return script_.telnet ? data_ : raw_;
}

std::vector<std::vector<std::uint8_t>> ScriptedPeer::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

bool ScriptedPeer::WaitForData(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // Serve notifies once per chunk and at the end; the predicate is checked again on each
    // wake-up, and false comes back if it still fails when the limit passes.
    return changed_.wait_for(lock, limit, [&] { return (script_.telnet ? data_ : raw_).size() >= count; });
}

bool ScriptedPeer::WaitForCommands(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
}

}  // namespace serial_test

namespace serial_test {

ScriptedPeer::ClientEnd ScriptedPeer::WaitForEnd(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // On timeout end_ is returned as it stands, which may still be None.
    changed_.wait_for(lock, limit, [&] { return end_ != ClientEnd::None; });
    return end_;
}

}  // namespace serial_test
