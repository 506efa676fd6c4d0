// The download engine's Host for a terminal or a script: status texts one per line,
// progress redrawn in place or a plain line every 10 %, interrupts as cancels.
#pragma once

#include "cli/trace/TraceLog.h"
#include "download/Host.h"
#include "download/RunFlags.h"
#include "download/WordAreas.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace cli {

struct HostStyle {
    bool quiet = false;    // only texts of failures and cancels, no progress
    bool redraw = false;   // the output is a terminal: one progress line redrawn in place
    bool verbose = false;  // one line per write packet's exchange
};

class TerminalHost final : public download::Host {
public:
    using Clock = std::chrono::steady_clock;

    // `interrupted` tells whether SIGINT, SIGTERM or SIGHUP came; each event pump turns it
    // into CancelRequested, so that the run ends as a cancel does.
    TerminalHost(std::ostream& out, HostStyle style, std::string portName, download::RunFlags& flags,
                 std::function<bool()> interrupted);

    // Failures and cancels only, when quiet.
    void ShowMessage(const download::Message& message) override;
    void SetProgress(int position) override;
    void PumpEvents() override;
    void PulseWait() override;
    std::string PortName() override { return portName_; }
    // With its control characters as \xHH escapes.
    void ShowDiagnostic(std::string_view line) override;
    void WritingStarted() override;
    // Counted for the progress line and the summary.
    void PacketSent(std::size_t bytes) override;
    // Remembered by area; after a run that wrote the file, one line names what was
    // not written, also when quiet.
    void PacketNotSent(std::uint32_t wordAddress) override;
    void ExchangeDone(bool right) override;
    // With HostStyle::verbose, and for a failed one always: "line 12, word 0x0058,
    // 8 words: reply E7 E4".
    void PacketExchanged(const download::PacketExchange& exchange) override;
    void RunEnded(download::RunOutcome outcome) override;

    // Write packets sent to the port (one per data record of up to 36 bytes).
    std::size_t Records() const { return records_; }
    // Of those, the packets the bootloader answered as written.
    std::size_t Acknowledged() const { return acknowledged_; }
    // Data records whose every sent packet the bootloader answered as written.
    std::size_t RecordsWritten() const { return recordsWritten_; }
    // The end command's exchange failed, after every record was answered.
    bool EndCommandFailed() const { return endCommandFailed_; }
    // The run ended with "Write Failed." or "Write Cancelled.", once it was writing.
    bool WritingUnfinished() const { return writingUnfinished_; }
    // The text of the run's last message; the program's own first line where the run
    // showed none (it ended before it began).
    const std::string& LastMessage() const { return lastMessage_; }

    // A line of the program's own, shown also when quiet.
    void ShowError(std::string_view line);
    // `giveUp` tells, at each event pump before the writing begins, whether the user
    // gives up the search (a station's Enter); once it has, the run ends as a cancel
    // does and GivenUp() is true.
    void SetGiveUp(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
    bool GivenUp() const { return givenUp_; }
    // Told when the writing begins: from then on the search is over and cannot be given up.
    void OnWriting(std::function<void()> writing) { onWriting_ = std::move(writing); }
    // The same, but never taken as the run's last message, nor traced: a trace
    // names its port in its first line.
    void ShowNotice(std::string_view line);
    // Messages, verdicts and the program's own lines also go to `trace` (none: null).
    void SetTrace(TraceLog* trace) { trace_ = trace; }
    // From the host's creation to now.
    std::chrono::duration<double> Elapsed() const { return Clock::now() - start_; }

private:
    void Draw(Clock::time_point now);
    void EndProgressLine();
    void WriteLine(std::string_view text);
    void Trace(std::string_view event, std::string_view detail);
    // "Not written: ...; program them another way."; empty when all was sent.
    std::string NotWrittenText() const;

    std::ostream& out_;
    const HostStyle style_;
    const std::string portName_;
    download::RunFlags& flags_;
    const std::function<bool()> interrupted_;
    std::function<bool()> giveUp_;
    bool givenUp_ = false;
    std::function<void()> onWriting_;

    const Clock::time_point start_ = Clock::now();
    bool writing_ = false;  // the writing of the file has begun
    Clock::time_point writingStart_{};
    std::size_t records_ = 0;
    std::size_t acknowledged_ = 0;
    bool packetAnswerDue_ = false;
    std::size_t recordsWritten_ = 0;
    bool recordRight_ = true;  // every packet of the record being sent so far was answered as written
    bool endCommandFailed_ = false;
    bool writingUnfinished_ = false;  // the next exchange is a write packet's, not the end command's
    std::string lastMessage_;
    std::size_t recordBytes_ = 0;  // bytes of those packets
    int shown_ = 0;                // the highest position drawn in this run
    int lastTenth_ = 0;            // the last 10 % step written as a plain line
    bool lineOpen_ = false;        // a redrawn progress line ends the output
    Clock::time_point lastDraw_{};
    TraceLog* trace_ = nullptr;
    // The lowest start word of the packets not sent, by area.
    std::array<std::optional<std::uint32_t>, 5> notSentFrom_{};
};

}  // namespace cli
