// The download engine: one whole download run, the command/reply exchange and the
// opening of the port, over the Host and Port interfaces and the shared run flags.
#pragma once

#include "download/HexFile.h"
#include "download/Host.h"
#include "download/ImagePatch.h"
#include "download/RunClock.h"
#include "download/RunFlags.h"
#include "download/RunOutcome.h"
#include "serial/Port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace download {

struct EncodedRecord;
class HexLineReader;

// Choices a front end other than the window may make; the defaults are the window's.
struct RunOptions {
    bool pulseReset = true;  // pulse RTS before the search and after the end command
    std::chrono::milliseconds searchLimit{
        0};                              // give up the search after this long; 0: search until cancelled
    bool endSearchWhenPortGone = false;  // a port that reports a hang-up or an I/O error ends the search
    // The file as a check before the run found it: a file that is another at the first
    // pass ends the run as a change during the passes does, before any packet.
    std::optional<FileState> checkedFile = std::nullopt;
    // Asked once the bootloader has answered, before the first packet: the words this
    // board takes in place of the file's own. None: the run ends with ImageRefused and
    // sends nothing; whoever was asked has said why. A run that would send the board
    // without every patched word ends as for a file that changed, before the end command.
    std::function<std::optional<ImagePatch>()> boardImage = nullptr;
};

class Engine {
public:
    Engine(Host& host, serial::Port& port, RunFlags& flags, RunClock& clock = SystemRunClock());

    // A whole download run on the HEX file at path. Throws RunError when the file
    // fails or the pulse timer cannot start, after the file and the port are closed
    // and Busy is clear.
    RunOutcome Programing(const std::string& path);
    // One exchange: CmdWrite with a data record line, or CmdEnd (line unused).
    // True on the right reply and for a record that is not sent; false on silence
    // (with "Communication Timeout ERROR."), a wrong or short reply, a data line
    // too short for its byte count (nothing sent), or any other command byte.
    bool Communication(std::uint8_t command, const std::string& line);
    // One event pump, then the opening steps; writes the failure message itself. While
    // a network port waits for its server the event pump runs every 50 ms, and a cancel
    // then gives the opening up with "Write Cancelled.".
    bool OpenCom(const std::string& name);
    void CloseCom();

    // Takes effect from the next run on.
    void SetOptions(const RunOptions& options) { options_ = options; }
    const RunOptions& Options() const { return options_; }

private:
    // The exchanges of one encoded data record: one per packet that is sent, each
    // with its two event pumps and its own verdict; stops at the first failure.
    bool WriteRecord(const EncodedRecord& record);
    // One command/reply exchange: purge, write, read the expected length, purge.
    bool Exchange(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> expected);
    // Steps from opening the port to the final message; Programing wraps the cleanup.
    RunOutcome RunSteps(HexLineReader& reader);
    enum class SearchResult {
        Found,
        Cancelled,
        TimedOut,
        PortGone
    };
    // Polls for the bootloader until it answers, a cancel comes or the limit passes.
    SearchResult SearchBootloader(std::chrono::milliseconds limit);

    Host& host_;
    serial::Port& port_;
    RunFlags& flags_;
    RunClock& clock_;
    RunOptions options_;
    std::int64_t recordLine_ = 0;  // the line of the record being sent, for PacketExchanged
    // The last exchange's reply as it came.
    std::array<std::uint8_t, 2> lastReply_{};
    std::size_t lastReplyLength_ = 0;
    bool openingCancelled_ = false;  // the last OpenCom was given up for a cancel
};

}  // namespace download
