// The children of a parallel run, one downloader-cli per port, with their outputs
// read by the parent. One implementation per platform (posix/, win32/).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli::platform {

struct ChildEvent {
    enum class Kind {
        Status,  // bytes the child wrote to its standard error
        Report,  // bytes the child wrote to its standard output
        Exited,  // the child ended; both outputs have been delivered
    };
    Kind kind = Kind::Status;
    std::size_t child = 0;  // the index Start returned
    std::string bytes;
    int exitCode = 0;  // Exited: the exit status, or 128 + the signal that ended it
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
