// The network port's opening (connection, option negotiation, line settings, purge),
// its reads and writes under the port's timing rules, and the server's answers.
#include "serial/network/NetworkPort.h"

#include "serial/Deadline.h"
#include "serial/PrintableText.h"
#include "serial/network/ComPortOption.h"

#include <algorithm>
#include <thread>

namespace serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long waits are cut into slices, as the local port cuts them.
constexpr std::chrono::nanoseconds WaitSlice = 100ms;
// The most bytes taken from the socket by one receive in TakeIn and ReceiveArrived.
constexpr std::size_t ReceiveChunk = 512;
// Of a server's words before it closed the connection, what the message shows.
constexpr std::size_t OpeningTextShown = 80;

// The options this side offers. Each option's place in this array is its slot in options_, as
// Option finds it.
constexpr std::array<std::uint8_t, 3> OwnOptions{telnet::OptionBinary, telnet::OptionSuppressGoAhead,
                                                 telnet::OptionComPort};

// Whole seconds, cut down: 1500 ms reads "1 s".
std::string Seconds(std::chrono::milliseconds limit)
{
    return std::to_string(limit.count() / 1000) + " s";
}

// The server's words as one printable line: its line breaks as blanks, at most
// OpeningTextShown bytes of them (cut where a character begins), then escaped.
std::string Printable(const std::string& text)
{
    // A run of CR and LF becomes a single blank, and none is put at the start: "\r\nno\r\nroom"
    // becomes "no room".
    std::string line;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    // A break at the end leaves a blank behind, and it is dropped here.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() <= OpeningTextShown)
        return PrintableLine(line);
    // The cut backs up over continuation bytes (10xxxxxx), so it falls where a character begins
    // and no UTF-8 sequence is split before escaping.
    std::size_t cut = OpeningTextShown;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return PrintableLine(line.substr(0, cut)) + "...";
}

}  // namespace

NetworkPort::NetworkPort() = default;

NetworkPort::~NetworkPort()
{
    CloseCom();
}

std::string NetworkPort::Who() const
{
    return shownName_ + " (" + AddressText(name_) + ")";
}

// Keeps the detail for the caller and passes the result through, so each failure path is a single
// return.
OpenResult NetworkPort::Fail(OpenResult result, std::string detail)
{
    failureDetail_ = std::move(detail);
    return result;
}

OpenResult NetworkPort::OpenCom(const std::string& name)
{
    // Each opening starts from a closed connection and cleared flags, so nothing from an earlier
    // attempt carries over.
    CloseCom();
    // SelectTimeouts may have changed the read fields during an earlier run, so the link profile
    // is put back.
    timeouts_ = LinkTimeouts;
    gone_ = false;
    givenUp_ = false;
    failureDetail_.clear();
    shownName_ = name;
    NetworkNameParse parsed = ParseNetworkPortName(name);
    if (!parsed.name)
        return Fail(OpenResult::OpenFailed, name + " is not a network port name: " + parsed.problem + ".");
    name_ = *parsed.name;
    telnet_ = name_.scheme == NetworkScheme::Rfc2217;

    // Connect gives a failure or none. openingWait_ is passed in, so the user can give up while it
    // waits.
    if (const std::optional<ConnectFailure> failure =
            connection_.Connect(name_.host, name_.port, ConnectLimit, openingWait_)) {
        std::string detail = "Cannot connect to " + Who() + ": ";
        switch (failure->kind) {
        case ConnectFailure::Kind::GivenUp:
            givenUp_ = true;
            detail += "the opening was given up before the server answered.";
            break;
        case ConnectFailure::Kind::UnknownHost:
            detail += "the host " + name_.host + " is not known (" + failure->reason + ").";
            break;
        case ConnectFailure::Kind::Refused:
            detail += failure->reason + ". Nothing listens at that port: check that ser2net runs on " +
                      name_.host + " and that its accepter has port " + std::to_string(name_.port) + ".";
            break;
        case ConnectFailure::Kind::NoAnswer:
            detail += "no answer within " + Seconds(ConnectLimit) +
                      ". Check that the host is on and reachable, and that no firewall drops the port.";
            break;
        case ConnectFailure::Kind::Other: detail += failure->reason + "."; break;
        }
        return Fail(OpenResult::OpenFailed, detail);
    }
    // A raw socket has nothing to negotiate: it is open as soon as it is connected.
    if (!telnet_)
        return OpenResult::Opened;
    // While opening_ is set, Data keeps the server's words in openingText_ and KeepOpening asks
    // openingWait_.
    opening_ = true;
    const OpenResult negotiated = Negotiate(Clock::now() + OptionsLimit);
    opening_ = false;
    // An opening given up leaves nothing held, as one that never connected.
    if (givenUp_)
        CloseCom();
    return negotiated;
}

OpenResult NetworkPort::Negotiate(Clock::time_point deadline)
{
    // One offer goes out in a single send: WILL for every option and DO for each but the COM port.
    // The stances become Asked, so the server's replies count as answers and not as new requests.
    std::vector<std::uint8_t> offer;
    for (const std::uint8_t option : OwnOptions) {
        OptionState& state = *Option(option);
        telnet::AppendNegotiation(telnet::WILL, option, offer);
        state.local = Stance::Asked;
        if (option != telnet::OptionComPort) {
            telnet::AppendNegotiation(telnet::DO, option, offer);
            state.remote = Stance::Asked;
        }
    }
    Send(offer, OptionsLimit);

    // Each closed-connection failure is reported through here, with up to 80 bytes of what the
    // server said.
    const auto closed = [this] {
        // A server that refuses a client writes why and hangs up, often before this
        // side's offer reaches it: its words may still wait to be read.
        ReceiveArrived(true);
        // The bytes that ReceiveArrived just read pass through Take into Data, which still adds
        // them to openingText_ because opening_ is set.
        const std::string said = Printable(openingText_);
        return Fail(OpenResult::OpenFailed, "The server at " + Who() +
                                                " closed the connection while the port was opening" +
                                                (said.empty() ? "" : " (it said \"" + said + "\")") +
                                                ": another client may hold that serial port.");
    };
    OptionState& binary = *Option(telnet::OptionBinary);
    OptionState& comPort = *Option(telnet::OptionComPort);
    const auto givenUp = [this] {
        return Fail(OpenResult::OpenFailed,
                    "The opening of " + Who() + " was given up before the server answered.");
    };
    // Waits for the COM port answer and both directions of binary. Suppress-go-ahead is not waited
    // for.
    const bool settled = TakeInUntil(deadline, [&] {
        return comPort.local != Stance::Asked && binary.local != Stance::Asked &&
               binary.remote != Stance::Asked;
    });
    if (givenUp_)
        return givenUp();
    if (gone_)
        return closed();
    if (!settled || comPort.local != Stance::On)
        return Fail(OpenResult::WriteParametersFailed,
                    "The server at " + Who() +
                        (settled ? " refused" : " did not accept within " + Seconds(OptionsLimit)) +
                        " the serial port option of telnet (RFC 2217): with ser2net, give its accepter "
                        "telnet(rfc2217); for a raw TCP port, name it socket://" +
                        shownName_.substr(shownName_.find("://") + 3) + ".");
    if (binary.local != Stance::On || binary.remote != Stance::On)
        return Fail(OpenResult::WriteParametersFailed,
                    "The server at " + Who() +
                        " refused binary transmission, without which bytes of the "
                        "packets would change on the way.");

    // Cleared, so that only answers to the commands below count.
    answers_ = {};
    SendComPortCommand(comport::BaudRateCommand(comport::LinkBaudRate));
    SendComPortCommand(comport::Command(comport::SetDataSize, comport::DataSize8));
    SendComPortCommand(comport::Command(comport::SetParity, comport::ParityNone));
    SendComPortCommand(comport::Command(comport::SetStopSize, comport::StopSize1));
    SendComPortCommand(comport::Command(comport::SetControl, comport::ControlNoFlow));
    constexpr std::array<std::uint8_t, 5> settings{comport::SetBaudRate, comport::SetDataSize,
                                                   comport::SetParity, comport::SetStopSize,
                                                   comport::SetControl};
    // The check is on the arrival of all five answers, whatever their values.
    const bool answered = TakeInUntil(deadline, [&] {
        return std::all_of(settings.begin(), settings.end(),
                           [&](std::uint8_t c) { return answers_[c].has_value(); });
    });
    if (givenUp_)
        return givenUp();
    if (gone_)
        return closed();
    if (!answered)
        return Fail(OpenResult::WriteParametersFailed,
                    "The server at " + Who() + " did not confirm the line settings 19200 baud 8N1 within " +
                        Seconds(OptionsLimit) + ".");
    // Each answer holds the value the server uses now, so any difference shows that its device did
    // not take the setting. Only the baud rate goes into the message.
    const bool taken = answers_[comport::SetBaudRate] == comport::LinkBaudRate &&
                       answers_[comport::SetDataSize] == comport::DataSize8 &&
                       answers_[comport::SetParity] == comport::ParityNone &&
                       answers_[comport::SetStopSize] == comport::StopSize1 &&
                       answers_[comport::SetControl] == comport::ControlNoFlow;
    if (!taken)
        return Fail(OpenResult::WriteParametersFailed,
                    "The serial port behind " + Who() +
                        " did not take the line settings 19200 baud 8N1 "
                        "without flow control (it answered " +
                        std::to_string(answers_[comport::SetBaudRate].value_or(0)) + " baud).");

    // The server's device may have raised DTR and RTS as it opened; the run alone moves
    // them from here on, as on a local port.
    ClearDTR();
    ClearRTS();
    // The purge comes after the settings, so all the server received before it is dropped. The
    // opening waits until Subnegotiation has counted every purge confirmation down to zero.
    PurgeCom();
    if (!TakeInUntil(deadline, [&] { return purgesPending_ == 0; })) {
        if (givenUp_)
            return givenUp();
        if (gone_)
            return closed();
        return Fail(OpenResult::PurgeFailed, "The server at " + Who() +
                                                 " did not confirm the purge of its buffers within " +
                                                 Seconds(OptionsLimit) + ".");
    }
    return OpenResult::Opened;
}

void NetworkPort::CloseCom()
{
    // Closing a port that is not open does nothing, so the destructor and OpenCom can call it at
    // any time.
    if (!connection_.IsOpen())
        return;
    // As a local port does at its close, DTR and RTS are left low: a target whose reset
    // hangs on them is not left held by a connection nobody owns.
    const bool lowerLines = telnet_ && !gone_ && Option(telnet::OptionComPort)->local == Stance::On;
    if (lowerLines) {
        ClearDTR();
        ClearRTS();
    }
    // The close gets CloseLimit only when commands have just been sent; otherwise it is given zero
    // time.
    connection_.Close(lowerLines ? CloseLimit : std::chrono::milliseconds{0});
    decoder_.Reset();
    // The option stances and buffers are reset so that the next OpenCom negotiates from scratch.
    options_ = {};
    replies_.clear();
    received_.clear();
    openingText_.clear();
    purgesPending_ = 0;
    opening_ = false;
}

// On a closed port nothing changes. Only the read fields are taken, so the write limits stay as
// they were.
void NetworkPort::SelectTimeouts(const CommTimeouts& profile)
{
    if (!connection_.IsOpen())
        return;
    timeouts_.ReadIntervalTimeout = profile.ReadIntervalTimeout;
    timeouts_.ReadTotalTimeoutMultiplier = profile.ReadTotalTimeoutMultiplier;
    timeouts_.ReadTotalTimeoutConstant = profile.ReadTotalTimeoutConstant;
}

bool NetworkPort::PurgeCom()
{
    if (!connection_.IsOpen())
        return false;
    // Bytes already received are dropped at once, whatever kind the connection is.
    received_.clear();
    if (gone_)
        return true;
    if (telnet_) {
        // Everything the server sends before it confirms the purge predates it and is
        // dropped as it comes; nothing waits for the confirmation.
        SendComPortCommand(comport::Command(comport::PurgeData, comport::PurgeBoth));
        // While purgesPending_ is above zero, Data drops every byte the server sends.
        ++purgesPending_;
    } else {
        // Without a server to purge, what has reached this host is all there is to drop.
        ReceiveArrived(false);
    }
    return true;
}

void NetworkPort::WriteCom(std::span<const std::uint8_t> bytes)
{
    if (!connection_.IsOpen() || bytes.empty() || gone_)
        return;
    std::vector<std::uint8_t> encoded;
    encoded.reserve(bytes.size() + 8);
    if (telnet_)
        telnet::AppendData(bytes, encoded);
    else
        encoded.assign(bytes.begin(), bytes.end());
    const auto count = static_cast<long>(bytes.size());
    // The limit counts the bytes before encoding: 10 bytes under LinkTimeouts give 20 x 10 + 1000
    // = 1200 ms.
    Send(encoded, timeouts_.WriteTotalTimeoutMultiplier * count + timeouts_.WriteTotalTimeoutConstant);
}

std::size_t NetworkPort::ReadCom(std::span<std::uint8_t> buffer)
{
    if (!connection_.IsOpen() || buffer.empty())
        return 0;
    const auto count = static_cast<long>(buffer.size());
    // For a 2-byte read under LinkTimeouts the total is 100 x 2 + 1000 = 1200 ms. Under
    // SearchTimeouts a 1-byte read gets 1 + 100 = 101 ms.
    const Deadline total(Clock::now(),
                         timeouts_.ReadTotalTimeoutMultiplier * count + timeouts_.ReadTotalTimeoutConstant);
    Deadline end = total;
    std::size_t received = 0;
    for (;;) {
        // Bytes already here count as arriving now.
        const std::size_t taken = std::min(received_.size(), buffer.size() - received);
        if (taken > 0) {
            std::copy_n(received_.begin(), taken, buffer.begin() + static_cast<std::ptrdiff_t>(received));
            received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(taken));
            received += taken;
            // Each batch of bytes restarts the interval wait, but never past the total. With a 50
            // ms interval the read ends 50 ms after the last byte if no more arrives.
            if (timeouts_.ReadIntervalTimeout.count() != 0)
                end = total.Earlier(Deadline(Clock::now(), timeouts_.ReadIntervalTimeout));
        }
        // A full buffer ends the read before any limit.
        if (received == buffer.size())
            break;
        const auto now = Clock::now();
        if (end.Passed(now))
            break;
        if (gone_) {
            // A dropped connection has nothing more to give; waiting out the limit keeps
            // the caller's loop from spinning a core, as on a vanished adapter.
            std::this_thread::sleep_for(end.Remaining(now));
            break;
        }
        // Each wait lasts at most WaitSlice (100 ms), so the loop looks at the deadline and at
        // gone_ again after each wait.
        TakeIn(now + std::min<Clock::duration>(end.Remaining(now), WaitSlice));
    }
    return received;
}

void NetworkPort::SetDTR()
{
    SendComPortCommand(comport::Command(comport::SetControl, comport::ControlDtrOn));
}
void NetworkPort::ClearDTR()
{
    SendComPortCommand(comport::Command(comport::SetControl, comport::ControlDtrOff));
}
void NetworkPort::SetRTS()
{
    SendComPortCommand(comport::Command(comport::SetControl, comport::ControlRtsOn));
}
void NetworkPort::ClearRTS()
{
    SendComPortCommand(comport::Command(comport::SetControl, comport::ControlRtsOff));
}

// Sends one COM-PORT-OPTION command, allowing WriteTotalTimeoutConstant for it, which is 1000 ms
// under both profiles.
void NetworkPort::SendComPortCommand(const std::vector<std::uint8_t>& command)
{
    // A raw connection has no server to ask, as a pseudo-terminal has no modem lines.
    if (!telnet_ || !connection_.IsOpen() || gone_)
        return;
    std::vector<std::uint8_t> bytes;
    telnet::AppendSubnegotiation(telnet::OptionComPort, command, bytes);
    Send(bytes, timeouts_.WriteTotalTimeoutConstant);
}

// Partial sends are continued from where they stopped. A failed send marks the connection gone.
// When the limit passes, the rest is dropped without an error.
void NetworkPort::Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit)
{
    const Deadline deadline(Clock::now(), limit);
    std::size_t sent = 0;
    while (sent < bytes.size() && !gone_) {
        const TcpConnection::Transfer done = connection_.Send(std::span(bytes).subspan(sent));
        if (done.failed) {
            gone_ = true;
            return;
        }
        sent += done.count;
        if (sent == bytes.size())
            return;
        const auto now = Clock::now();
        if (deadline.Passed(now))
            return;  // the missing reply tells the caller
        // Waits at most a slice for room to write. A failed wait also marks the connection gone.
        if (connection_.WaitWritable(std::min<Clock::duration>(deadline.Remaining(now), WaitSlice)) ==
            TcpConnection::Readiness::Failed)
            gone_ = true;
    }
}

void NetworkPort::SendReplies()
{
    if (replies_.empty())
        return;
    // The swap leaves replies_ empty before the send, so replies that the send could not finish
    // are not tried again.
    std::vector<std::uint8_t> replies;
    replies.swap(replies_);
    Send(replies, timeouts_.WriteTotalTimeoutConstant);
}

void NetworkPort::TakeIn(Clock::time_point deadline)
{
    if (gone_)
        return;
    // A deadline already passed is clamped to zero, so the socket is checked once without waiting.
    const TcpConnection::Readiness ready =
        connection_.WaitReadable(std::max<Clock::duration>(Clock::duration::zero(), deadline - Clock::now()));
    // NotYet leaves everything as it was; readiness leads to exactly one receive of up to
    // ReceiveChunk bytes.
    if (ready == TcpConnection::Readiness::NotYet)
        return;
    std::array<std::uint8_t, ReceiveChunk> chunk{};
    const TcpConnection::Transfer got = connection_.Receive(chunk);
    if (ready == TcpConnection::Readiness::Failed || got.failed) {
        gone_ = true;
        return;
    }
    Take(std::span(chunk).first(got.count));
}

void NetworkPort::ReceiveArrived(bool keep)
{
    // At least one read, which also finds a connection that the peer has closed.
    std::size_t left = std::max<std::size_t>(connection_.Pending(), 1);
    std::array<std::uint8_t, ReceiveChunk> chunk{};
    while (left > 0) {
        const TcpConnection::Transfer got =
            connection_.Receive(std::span(chunk).first(std::min(left, chunk.size())));
        if (got.failed) {
            gone_ = true;
            return;
        }
        if (got.count == 0)
            return;
        left -= std::min(left, got.count);
        if (keep)
            Take(std::span(chunk).first(got.count));
    }
}

bool NetworkPort::KeepOpening()
{
    // Outside the opening, or with no wait to ask, this always goes on.
    if (!opening_ || !openingWait_)
        return true;
    // The question may run the window's events, whose close ends this connection.
    if (!openingWait_() || !connection_.IsOpen())
        givenUp_ = true;
    return !givenUp_;
}

void NetworkPort::Take(std::span<const std::uint8_t> bytes)
{
    // The decoder calls back into Data, Negotiation and Subnegotiation on this object. The replies
    // those calls queue go out right after each chunk.
    if (telnet_)
        decoder_.Feed(bytes, *this);
    else
        received_.insert(received_.end(), bytes.begin(), bytes.end());
    SendReplies();
}

// The condition is checked before each wait, so a condition that already holds returns true
// without reading.
template <typename Condition> bool NetworkPort::TakeInUntil(Clock::time_point deadline, Condition done)
{
    // While the port opens, the slices are short enough for the opening's question.
    const auto slice = std::chrono::duration_cast<Clock::duration>(
        opening_ && openingWait_ ? std::min<std::chrono::nanoseconds>(WaitSlice, WaitPollInterval)
                                 : WaitSlice);
    while (!done()) {
        // Returns false on a lost connection, a passed deadline or a given-up opening. The callers
        // tell these apart through gone_ and givenUp_.
        if (gone_ || Clock::now() >= deadline || !KeepOpening())
            return false;
        TakeIn(std::min(deadline, Clock::now() + slice));
    }
    return true;
}

NetworkPort::OptionState* NetworkPort::Option(std::uint8_t option)
{
    // Gives the slot in options_ at the option's place in OwnOptions, and nullptr for any option
    // this side does not offer.
    const auto found = std::find(OwnOptions.begin(), OwnOptions.end(), option);
    return found == OwnOptions.end() ? nullptr
                                     : &options_[static_cast<std::size_t>(found - OwnOptions.begin())];
}

void NetworkPort::Data(std::span<const std::uint8_t> bytes)
{
    // While the port opens, what the server says is kept only for the message that tells
    // why it closed the connection; the purge that ends the opening drops the rest.
    if (opening_) {
        // Keeps at most 4 x 80 = 320 bytes, more than are shown, because Printable later folds
        // line breaks and escapes bytes. Once the buffer is full, room is zero and nothing more is
        // added.
        const std::size_t room = 4 * OpeningTextShown - std::min(openingText_.size(), 4 * OpeningTextShown);
        openingText_.append(bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
        return;
    }
    // Bytes that come before the purge is confirmed are dropped.
    if (purgesPending_ > 0)
        return;
    received_.insert(received_.end(), bytes.begin(), bytes.end());
}

void NetworkPort::Negotiation(std::uint8_t verb, std::uint8_t option)
{
    OptionState* state = Option(option);
    // An option is wanted only if this side offers it, and the COM port only in this side's
    // direction (DO or DONT). A server's WILL for the COM port is refused.
    const bool wanted =
        state != nullptr && (option != telnet::OptionComPort || verb == telnet::DO || verb == telnet::DONT);
    switch (verb) {
    case telnet::DO:
        if (!wanted) {
            // An option this side does not have; refused once, so that no loop starts.
            if (state == nullptr || !state->answeredLocal)
                telnet::AppendNegotiation(telnet::WONT, option, replies_);
            if (state != nullptr)
                state->answeredLocal = true;
        } else if (state->local != Stance::On) {
            // From Off a WILL is sent. From Asked the DO is the answer to this side's own WILL, so
            // it gets no reply.
            if (state->local == Stance::Off)
                telnet::AppendNegotiation(telnet::WILL, option, replies_);
            state->local = Stance::On;
        }
        break;
    case telnet::DONT:
        // A WONT is sent only to turn off an option that was On. From Asked, the DONT refuses this
        // side's offer and needs no reply.
        if (state != nullptr && state->local != Stance::Off) {
            if (state->local == Stance::On)
                telnet::AppendNegotiation(telnet::WONT, option, replies_);
            state->local = Stance::Off;
        }
        break;
    case telnet::WILL:
        if (!wanted) {
            if (state == nullptr || !state->answeredRemote)
                telnet::AppendNegotiation(telnet::DONT, option, replies_);
            if (state != nullptr)
                state->answeredRemote = true;
        } else if (state->remote != Stance::On) {
            // The same for the server's direction: a DO is sent only from Off, and from Asked the
            // WILL answers this side's DO.
            if (state->remote == Stance::Off)
                telnet::AppendNegotiation(telnet::DO, option, replies_);
            state->remote = Stance::On;
        }
        break;
    case telnet::WONT:
        // Only an option that was On gets a DONT in reply. From Asked, the WONT refuses this
        // side's DO and gets none.
        if (state != nullptr && state->remote != Stance::Off) {
            if (state->remote == Stance::On)
                telnet::AppendNegotiation(telnet::DONT, option, replies_);
            state->remote = Stance::Off;
        }
        break;
    default: break;
    }
}

void NetworkPort::Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool whole)
{
    // Only complete COM-PORT-OPTION subnegotiations are read.
    if (option != telnet::OptionComPort || !whole)
        return;
    const std::optional<comport::Answer> answer = comport::ReadAnswer(payload);
    // Answers whose command code lies beyond answers_ are ignored.
    if (!answer || answer->command >= answers_.size())
        return;
    answers_[answer->command] = answer->value;
    // Each purge answer settles one pending purge, and the count never goes below zero.
    if (answer->command == comport::PurgeData && purgesPending_ > 0)
        --purgesPending_;
}

}  // namespace serial
