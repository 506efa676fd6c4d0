// The file that holds the next serial number, shared by every station that numbers
// boards from it: a number is taken at most once, whatever stops a station.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// The moments between a take's steps, for a test that acts there (removes the lock file,
// puts another in its place, runs a second take) to show that nothing done at any of
// them gives one number twice.
enum class TakeStep {
    LockFileLocked,  // the lock file is locked, not yet found to be the one at its path
    FileHeld,        // the number's file is held too, not yet found to be the one at its path
    NumberRead,      // the number is read; the next is not yet written
    NextWritten,     // the next number is on disk beside the file, not yet renamed over it
};
// TakeSerial, calling `between` at each of those moments (at the first two again each
// time a lock is taken again, when its path was found naming another file).
SerialTake TakeSerial(const std::string& path, std::chrono::milliseconds lockLimit,
                      const std::function<void(TakeStep)>& between);
// Makes the file holding `first` when no file is at `path` (durably, under the lock); refuses a
// file that exists, whatever it holds. Empty when made, else why not.
std::string CreateSerialFile(const std::string& path, std::uint64_t first);

}  // namespace cli
