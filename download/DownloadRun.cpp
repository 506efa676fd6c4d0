// One whole download run: the first pulse, the search, both passes over the HEX
// file, the end command, the final pulse, the final message and the cleanup.
#include "download/Engine.h"
#include "download/HexLineReader.h"
#include "download/LineKind.h"
#include "download/Messages.h"
#include "download/Protocol.h"
#include "download/WritePacket.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace download {
namespace {

// How long one search attempt's 1-byte read may wait under SearchTimeouts.
constexpr std::chrono::milliseconds SearchAttemptLimit =
    serial::SearchTimeouts.ReadTotalTimeoutMultiplier + serial::SearchTimeouts.ReadTotalTimeoutConstant;

// Lines read x 100 / line count, held within 0..100 when the file grew between passes.
int Progress(std::int64_t linesRead, std::int64_t lineCount)
{
    if (lineCount <= 0)
        return 100;
    return static_cast<int>(std::clamp<std::int64_t>(linesRead * 100 / lineCount, 0, 100));
}

// Runs when the run leaves Programing, by its end or by an error: the HEX file and
// the port closed, then Busy cleared, so that a later Write can start again.
template <typename Cleanup> class ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeGuard() { cleanup_(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Cleanup cleanup_;
};

}  // namespace

RunOutcome Engine::Programing(const std::string& path)
{
    if (flags_.Busy)
        return RunOutcome::NotStarted;
    host_.SetProgress(0);
    flags_.Busy = true;
    HexLineReader reader(path);
    const ScopeGuard cleanup([&] {
        reader.Close();
        CloseCom();
        flags_.Busy = false;
    });
    const RunOutcome outcome = RunSteps(reader);
    host_.RunEnded(outcome);
    return outcome;
}

RunOutcome Engine::RunSteps(HexLineReader& reader)
{
    const RunOptions options = options_;
    if (!OpenCom(host_.PortName()))
        return openingCancelled_ ? RunOutcome::Cancelled : RunOutcome::PortNotOpened;

    port_.SetDTR();
    if (options.pulseReset) {
        port_.SetRTS();
        host_.PulseWait();
    }
    host_.PumpEvents();
    if (options.pulseReset)
        port_.ClearRTS();
    port_.SelectTimeouts(serial::SearchTimeouts);
    host_.ShowMessage(PressResetMessage);

    flags_.CancelRequested = false;
    const SearchResult search = SearchBootloader(options.searchLimit);
    port_.SelectTimeouts(serial::LinkTimeouts);
    if (search == SearchResult::TimedOut) {
        host_.ShowMessage(SearchTimedOutMessage);
        host_.SetProgress(0);
        return RunOutcome::SearchTimedOut;
    }
    if (search == SearchResult::PortGone) {
        host_.ShowMessage(PortGoneMessage);
        host_.SetProgress(0);
        return RunOutcome::PortGone;
    }
    bool ok = search == SearchResult::Found && !flags_.CancelRequested;
    if (!ok) {
        host_.ShowMessage(SearchCancelledMessage);
        host_.SetProgress(0);
        return RunOutcome::SearchCancelled;
    }
    std::optional<ImagePatch> patch;
    if (options.boardImage) {
        patch = options.boardImage();
        if (!patch) {
            host_.ShowMessage(WriteFailedMessage);
            host_.SetProgress(0);
            return RunOutcome::ImageRefused;
        }
    }
    PatchedBytes patched;
    host_.ShowMessage(WritingMessage);
    host_.WritingStarted();

    std::string line;  // the line last read, without its break
    std::int64_t lineCount = 0;
    reader.Open();
    // The file as the first pass found it: a file changed afterwards, between the
    // passes or while the second one sends it, would mix two images on the target.
    const FileState counted = reader.State();
    const bool notChecked = options.checkedFile && counted != *options.checkedFile;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        ++lineCount;
    }
    host_.LinesCounted(lineCount);

    RunOutcome failure = RunOutcome::ExchangeFailed;
    bool endSeen = false;
    std::int64_t linesRead = 0;
    reader.Open();
    const auto fileChanged = [&] {
        ok = false;
        failure = RunOutcome::FileChanged;
        host_.ShowMessage(HexErrorMessage);
    };
    if (notChecked || reader.State() != counted)
        fileChanged();
    while (!reader.AtEnd() && ok && !endSeen) {
        if (flags_.CancelRequested)
            ok = false;
        reader.ReadLine(line);
        if (patch)
            line = PatchedLine(line, *patch, patched);
        ++linesRead;
        host_.SetProgress(Progress(linesRead, lineCount));
        switch (ClassifyLine(line)) {
        case LineKind::Bad:
            ok = false;
            failure = RunOutcome::BadLine;
            host_.ShowMessage(HexErrorMessage);
            break;
        case LineKind::Data: {
            recordLine_ = linesRead;
            const EncodedRecord record = EncodeWritePacket(line);
            if (record.kind == RecordEncoding::ShortLine) {
                ok = false;
                failure = RunOutcome::BadLine;
                host_.ShowMessage(HexErrorMessage);
            } else if (!WriteRecord(record)) {
                ok = false;
                failure = RunOutcome::ExchangeFailed;
            }
            break;
        }
        case LineKind::End: endSeen = true; break;
        case LineKind::Other: break;
        }
    }

    if (ok && (reader.State() != counted || (patch && !EveryWordPatched(*patch, patched))))
        fileChanged();
    if (ok) {
        if (Communication(CmdEnd, line)) {
            host_.SetProgress(100);
            host_.ShowMessage(WrittenMessage);
            host_.SetProgress(0);
            port_.ClearDTR();
            if (options.pulseReset) {
                port_.SetRTS();
                host_.PulseWait();
                port_.ClearRTS();
            }
        } else {
            ok = false;
            failure = RunOutcome::ExchangeFailed;
        }
    }

    RunOutcome outcome = RunOutcome::Written;
    if (flags_.CancelRequested) {
        host_.ShowMessage(WriteCancelledMessage);
        host_.SetProgress(0);
        outcome = RunOutcome::Cancelled;
    } else if (!ok) {
        host_.ShowMessage(WriteFailedMessage);
        outcome = failure;
    }
    port_.ClearDTR();
    reader.Close();
    return outcome;
}

Engine::SearchResult Engine::SearchBootloader(std::chrono::milliseconds limit)
{
    const RunClock::TimePoint start = clock_.Now();
    const std::array<std::uint8_t, 1> command{CmdSearch};
    bool found = false;
    while (!found && !flags_.CancelRequested) {
        const RunClock::TimePoint attempt = clock_.Now();
        if (limit.count() > 0 && attempt - start >= limit)
            return SearchResult::TimedOut;
        host_.PumpEvents();
        port_.PurgeCom();
        port_.WriteCom(command);
        std::array<std::uint8_t, 1> answer{};
        const std::size_t received = port_.ReadCom(answer);
        found = received == 1 && answer[0] == RepSearch;
        if (received == 0 && options_.endSearchWhenPortGone && port_.DeviceGone())
            return SearchResult::PortGone;
        // A port closed under the run (the window was closed) answers at once; each
        // attempt still lasts its read limit so that waiting for a cancel never spins.
        if (received == 0)
            clock_.SleepUntil(attempt + SearchAttemptLimit);
    }
    return found ? SearchResult::Found : SearchResult::Cancelled;
}

}  // namespace download
