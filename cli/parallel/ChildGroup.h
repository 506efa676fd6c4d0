// The operating system's part of downloader-cli: the terminal test, interrupt
// signals and child processes. One implementation per platform (posix/, win32/);
// everything else in cli/ stays free of system headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli::platform {

bool StandardErrorIsTerminal();
bool StandardInputIsTerminal();

// Lines on standard input, waited for in slices so that the caller keeps watching
// its device and the interrupts meanwhile. Only a line's coming counts, not its text.
enum class InputEvent {
    None,   // no whole line came within the limit
    Line,   // one line came (a last line without its line break counts too)
    Ended,  // end of input: no line will come
};
InputEvent WaitForInputLine(std::chrono::milliseconds limit);
// Drops what has come on standard input and was not taken yet: on a terminal the
// keys typed ahead, on a pipe the lines already there.
void DiscardPendingInput();
// The whole lines standard input holds now that no wait has taken, after taking
// without waiting what has come.
std::size_t PendingInputLines();
// Takes, without waiting, one line when more than `keep` are there: true when it did.
// Lines that were there before stay for the waits that follow.
bool TakeInputLineBeyond(std::size_t keep);

// This machine's name, as the system gives it; empty when it does not.
std::string HostName();
// Now, as local time in ISO 8601 with the zone's offset: 2026-12-17T05:40:12+01:00.
std::string LocalTimeStamp();

// Appends `text` to the regular file at `path` (made when missing) and waits until
// the system has it on disk. Empty when it did, else the system's reason. Anything
// but a regular file (a FIFO, a device, a folder) is refused without blocking.
std::string AppendDurably(const std::string& path, const std::string& text);

// From now on SIGINT, SIGTERM and SIGHUP (or the platform's equivalents) only set a
// flag that Interrupted() reads; a closed output pipe does not end the program, nor
// does a file size limit (the write that passes it fails instead).
void CatchInterrupts();
bool Interrupted();

// Whether both paths name one existing file: the same device and inode (the same
// file index on Windows) after following links. A path that names nothing is no
// file, so false.
bool SameFile(const std::string& a, const std::string& b);

struct ChildEvent {
    enum class Kind {
        Status,  // bytes the child wrote to its standard error
        Report,  // bytes the child wrote to its standard output
        Exited,  // the child ended; both outputs have been delivered
    };
    Kind kind = Kind::Status;
    std::size_t child = 0;  // the index Start returned
    std::string bytes;
    int exitCode = 0;       // Exited: the exit status, or 128 + the signal that ended it
};

struct ChildStart {
    std::optional<std::size_t> child;  // the index of the child; empty when it could not start
    std::string problem;               // then the system's reason ("Too many open files")
};

// Children of a parallel run, each with its standard error and standard output
// read by the parent.
class ChildGroup {
public:
    virtual ~ChildGroup() = default;
    // Starts `executable` with `args` (without the program name). With `inputPipe` its
    // standard input is a pipe that SendInput writes to; otherwise it shares this
    // program's standard input.
    virtual ChildStart Start(const std::string& executable, const std::vector<std::string>& args,
                             bool inputPipe = false) = 0;
    // Writes `bytes` to the standard input pipe of `child`; nothing happens to a child
    // without one or that has ended.
    virtual void SendInput(std::size_t child, const std::string& bytes) = 0;
    // Closes every child's standard input pipe: they read end of input.
    virtual void CloseInputs() = 0;
    // The next output or exit, waiting at most `limit`; empty when none came.
    virtual std::optional<ChildEvent> Next(std::chrono::milliseconds limit) = 0;
    // Asks every running child to end as an interrupt does.
    virtual void InterruptAll() = 0;
    // Children started whose Exited event Next has not delivered yet.
    virtual std::size_t Running() const = 0;
};

std::unique_ptr<ChildGroup> MakeChildGroup();

}  // namespace cli::platform
