// Status texts and progress on a stream for downloader-cli; the 250 ms pulse is a
// plain sleep, since a terminal has no events to handle meanwhile.
#include "cli/run/TerminalHost.h"

#include "cli/common/PrintableText.h"
#include "cli/run/ProgressText.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace cli {
namespace {

using download::AreaOf;
using download::ConfigurationWord;
using download::FirstIdWord;
using download::LastIdWord;
using download::WordArea;

constexpr std::chrono::milliseconds PulseLength{250};
// A redrawn line changes at most this often, and at least this often while an
// exchange takes its time, so that the elapsed time keeps moving.
constexpr std::chrono::milliseconds RedrawInterval{100};
constexpr std::chrono::milliseconds RefreshInterval{500};
constexpr int PlainLineStep = 10;  // percent between plain progress lines

}  // namespace

TerminalHost::TerminalHost(std::ostream& out, HostStyle style, std::string portName,
                           download::RunFlags& flags, std::function<bool()> interrupted)
    : out_(out), style_(style), portName_(std::move(portName)), flags_(flags),
      interrupted_(std::move(interrupted))
{
}

void TerminalHost::ShowMessage(const download::Message& message)
{
    Trace("message", message.text);
    lastMessage_ = message.text;
    if (message.text == download::WriteFailedMessage.text ||
        message.text == download::WriteCancelledMessage.text)
        writingUnfinished_ = true;
    if (!style_.quiet || message.kind == download::MessageKind::Failure)
        WriteLine(message.text);
}

void TerminalHost::WritingStarted()
{
    writing_ = true;
    writingStart_ = Clock::now();
    if (onWriting_)
        onWriting_();
}

void TerminalHost::PacketSent(std::size_t bytes)
{
    ++records_;
    recordBytes_ += bytes;
    packetAnswerDue_ = true;
}

void TerminalHost::RunEnded(download::RunOutcome outcome)
{
    // A quiet run tells errors and its result only; this is a note on a success.
    if (outcome != download::RunOutcome::Written || (style_.quiet && !style_.verbose))
        return;
    const std::string notWritten = NotWrittenText();
    if (!notWritten.empty())
        ShowError(notWritten);
}

void TerminalHost::SetProgress(int position)
{
    // The run sets 0 at its start and after its final message; only the climb
    // through the writing is progress.
    if (style_.quiet || !writing_ || position <= shown_)
        return;
    shown_ = position;
    const Clock::time_point now = Clock::now();
    if (style_.redraw) {
        if (position == 100 || now - lastDraw_ >= RedrawInterval)
            Draw(now);
    } else if (position / PlainLineStep > lastTenth_) {
        lastTenth_ = position / PlainLineStep;
        Draw(now);
    }
}

void TerminalHost::PumpEvents()
{
    if (!writing_ && !givenUp_ && giveUp_ && giveUp_())
        givenUp_ = true;
    if ((interrupted_ && interrupted_()) || givenUp_)
        flags_.CancelRequested = true;
    if (style_.redraw && lineOpen_) {
        const Clock::time_point now = Clock::now();
        if (now - lastDraw_ >= RefreshInterval)
            Draw(now);
    }
}

void TerminalHost::PulseWait()
{
    Trace("pulse", std::to_string(PulseLength.count()) + " ms");
    std::this_thread::sleep_for(PulseLength);
}

void TerminalHost::ShowDiagnostic(std::string_view line)
{
    // The port's own line on a failure names the device as it was given: a line
    // break in that name would start a line of its own.
    const std::string text = PrintableLine(line);
    Trace("detail", text);
    WriteLine(text);
}

void TerminalHost::PacketNotSent(std::uint32_t wordAddress)
{
    char text[16];
    std::snprintf(text, sizeof text, "word 0x%04X", static_cast<unsigned>(wordAddress));
    Trace("not-sent", text);
    std::optional<std::uint32_t>& from = notSentFrom_[static_cast<std::size_t>(AreaOf(wordAddress))];
    if (!from || wordAddress < *from)
        from = wordAddress;
}

void TerminalHost::ExchangeDone(bool right)
{
    Trace("exchange", right ? "right" : "failed");
    if (right && packetAnswerDue_)
        ++acknowledged_;
    // The one exchange that is no write packet's is the end command's.
    if (!right && !packetAnswerDue_)
        endCommandFailed_ = true;
    packetAnswerDue_ = false;
}

void TerminalHost::PacketExchanged(const download::PacketExchange& exchange)
{
    recordRight_ = recordRight_ && exchange.right;
    if (exchange.lastOfRecord) {
        recordsWritten_ += recordRight_ ? 1 : 0;
        recordRight_ = true;
    }
    // A failure is told where it happened, also when quiet: the record and what came back.
    if (!style_.verbose && exchange.right)
        return;
    const std::size_t words = (exchange.dataBytes + 1) / 2;
    char head[96];
    std::snprintf(head, sizeof head,
                  "line %lld, word 0x%04X, %zu %s: ", static_cast<long long>(exchange.line),
                  static_cast<unsigned>(exchange.wordAddress), words, words == 1 ? "word" : "words");
    std::string text = head;
    if (exchange.replyLength == 0) {
        text += "no reply";
    } else {
        text += "reply";
        for (std::size_t i = 0; i < exchange.replyLength; ++i) {
            char byte[8];
            std::snprintf(byte, sizeof byte, " %02X", exchange.reply[i]);
            text += byte;
        }
        if (exchange.wrongByte)
            text += ", wrong";
        // The read ends 50 ms after a byte, or 1200 ms after the packet: a byte that
        // never came within them is not a wrong one.
        if (exchange.replyLength < exchange.reply.size())
            text += ", then no second byte in time";
    }
    if (exchange.portGone)
        text += "; " + PrintableName(portName_) + " went away (hang-up or I/O error)";
    WriteLine(text);
}

void TerminalHost::ShowError(std::string_view line)
{
    Trace("notice", line);
    if (lastMessage_.empty())
        lastMessage_ = line;
    WriteLine(line);
}

void TerminalHost::ShowNotice(std::string_view line)
{
    WriteLine(line);
}

void TerminalHost::Trace(std::string_view event, std::string_view detail)
{
    if (trace_)
        trace_->Write(Clock::now(), event, detail);
}

std::string TerminalHost::NotWrittenText() const
{
    std::vector<std::string> parts;
    bool plural = false;
    const auto from = [this](WordArea area) { return notSentFrom_[static_cast<std::size_t>(area)]; };
    const auto hex = [](std::uint32_t word) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
        return std::string(text);
    };
    if (from(WordArea::IdLocations)) {
        parts.push_back("the ID locations (" + hex(FirstIdWord) + " to " + hex(LastIdWord) + ")");
        plural = true;
    }
    if (from(WordArea::Configuration))
        parts.push_back("the configuration word (" + hex(ConfigurationWord) + ")");
    if (const auto eeprom = from(WordArea::Eeprom))
        parts.push_back("EEPROM data (from " + hex(*eeprom) + ")");
    if (const auto other = from(WordArea::Other)) {
        parts.push_back("words outside program memory (from " + hex(*other) + ")");
        plural = true;
    }
    if (parts.empty())
        return {};
    std::string text = "Not written: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    plural = plural || parts.size() > 1;
    return text + "; program " + (plural ? "them" : "it") + " another way.";
}

void TerminalHost::Draw(Clock::time_point now)
{
    lastDraw_ = now;
    const std::chrono::duration<double> writingTime = now - writingStart_;
    ProgressFigures figures;
    figures.percent = shown_;
    figures.records = records_;
    figures.elapsed = now - start_;
    if (writingTime.count() > 0)
        figures.bytesPerSecond = static_cast<double>(recordBytes_) / writingTime.count();
    const std::string text = ProgressText(figures);
    if (style_.redraw) {
        // Carriage return, the line, then erase what a longer earlier line left.
        out_ << '\r' << text << "\x1b[K" << std::flush;
        lineOpen_ = true;
    } else {
        out_ << text << '\n' << std::flush;
    }
}

void TerminalHost::EndProgressLine()
{
    // The last figures stay on screen above the message that follows them.
    if (lineOpen_) {
        Draw(Clock::now());
        out_ << '\n';
        lineOpen_ = false;
    }
}

void TerminalHost::WriteLine(std::string_view text)
{
    EndProgressLine();
    out_ << text << '\n' << std::flush;
}

}  // namespace cli
