// The file that holds the next serial number, shared by every station that numbers
// boards from it: a number is taken at most once, whatever stops a station.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

inline constexpr std::chrono::seconds SerialLockLimit{5};
inline constexpr std::uintmax_t MaxSerialFileSize = 1024;

struct SerialTake {
    std::optional<std::uint64_t> number;  // the number; empty: not taken, `problem` says why
    std::string problem;                  // a sentence end after the path, e.g. "is not a regular file"
};

// The next number, read under the lock but not taken: the check before a station's first board.
SerialTake PeekSerial(const std::string& path, std::chrono::milliseconds lockLimit = SerialLockLimit);
// Takes the next number N: under the lock, reads N, writes N + 1 durably, and returns N only once
// N + 1 is on disk. On any failure nothing is returned and the file still says N or N + 1 (never
// anything else): a number may be skipped, never repeated.
SerialTake TakeSerial(const std::string& path, std::chrono::milliseconds lockLimit = SerialLockLimit);
// Makes the file holding `first` when no file is at `path` (durably, under the lock); refuses a
// file that exists, whatever it holds. Empty when made, else why not.
std::string CreateSerialFile(const std::string& path, std::uint64_t first);

}  // namespace cli
