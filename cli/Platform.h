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

// From now on SIGINT and SIGTERM (or the platform's equivalents) only set a flag
// that Interrupted() reads; a closed output pipe does not end the program.
void CatchInterrupts();
bool Interrupted();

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

// Children of a parallel run, each with its standard error and standard output
// read by the parent.
class ChildGroup {
public:
    virtual ~ChildGroup() = default;
    // Starts `executable` with `args` (without the program name); the child's index,
    // or empty when it could not start.
    virtual std::optional<std::size_t> Start(const std::string& executable,
                                             const std::vector<std::string>& args) = 0;
    // The next output or exit, waiting at most `limit`; empty when none came.
    virtual std::optional<ChildEvent> Next(std::chrono::milliseconds limit) = 0;
    // Asks every running child to end as an interrupt does.
    virtual void InterruptAll() = 0;
    // Children started whose Exited event Next has not delivered yet.
    virtual std::size_t Running() const = 0;
};

std::unique_ptr<ChildGroup> MakeChildGroup();

}  // namespace cli::platform
