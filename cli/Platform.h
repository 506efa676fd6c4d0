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
    // Starts `executable` with `args` (without the program name).
    virtual ChildStart Start(const std::string& executable, const std::vector<std::string>& args) = 0;
    // The next output or exit, waiting at most `limit`; empty when none came.
    virtual std::optional<ChildEvent> Next(std::chrono::milliseconds limit) = 0;
    // Asks every running child to end as an interrupt does.
    virtual void InterruptAll() = 0;
    // Children started whose Exited event Next has not delivered yet.
    virtual std::size_t Running() const = 0;
};

std::unique_ptr<ChildGroup> MakeChildGroup();

}  // namespace cli::platform
