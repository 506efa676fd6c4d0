// How the simulated target behaves: line pacing, flash timing, the RESET press
// and the injected faults. Defaults give a prompt, faultless bootloader.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace bootsim {

struct Options {
    // Every byte sent and received takes one byte time at 19200 baud.
    bool paced = false;
    // Flash write time per stored word, waited before the answer to a write packet.
    std::chrono::microseconds flashTimePerWord{0};
    // The bootloader starts (answers CmdSearch) only once this long has passed since
    // Start() and this many search bytes have gone unanswered: the user's RESET.
    std::chrono::milliseconds answerAfter{0};
    std::size_t answerAfterSearches = 0;
    // A write packet whose bytes stop coming for this long is truncated: a fault.
    std::chrono::milliseconds packetGap{100};
    // The session ends by itself after this long (EndReason::TimedOut).
    std::optional<std::chrono::milliseconds> sessionLimit;
    // One line per command received or sent is appended to this file as it happens.
    std::string logPath;
    // Every byte received and sent is kept, in order, for Simulator::Wire().
    bool keepWire = false;

    // Faults. Packet numbers count write packets from 1; 0 means never.
    bool silent = false;                             // never answers anything
    bool wrongSearchByte = false;                    // answers CmdSearch with RepSearchWrong
    std::size_t wrongReplyTo = 0;                    // answers that packet RepOK RepWrite (swapped)
    std::size_t shortReplyTo = 0;                    // answers that packet RepWrite alone
    std::size_t lateReplyTo = 0;                     // answers that packet after lateReplyDelay
    std::chrono::milliseconds lateReplyDelay{1300};  // past the host's 1200 ms
    bool noise = false;                              // stray bytes between exchanges, see noisePause
    // Noise follows an answer once the host has taken it and has then sent nothing
    // for this long. A host quicker than this gets no noise; with a pause shorter
    // than the host's own gap the noise may land after the host's purge and be
    // taken as its next answer, as it would on a real line.
    std::chrono::microseconds noisePause{5000};
    bool extraBytes = false;              // each answer is followed by stray bytes
    std::size_t vanishAfter = 0;          // closes the line after answering that packet
    std::size_t vanishAfterSearches = 0;  // closes the line at that search command, unanswered
    bool noEndReply = false;              // CmdEnd gets no answer
};

}  // namespace bootsim
