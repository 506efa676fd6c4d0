// A program (or a function) that a test starts as its own process: its arguments and
// environment, its standard streams on pipes, files or this process's descriptors,
// and the odd conditions some tests start it under (resource limits, no inherited
// descriptors, a mount namespace of its own, another name). Waited for with a time
// limit, and killed when the object goes while it still runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind {
        Inherited,
        Null,
        Pipe,
        File,
        Descriptor,
        AsOutput
    };
    Kind kind = Kind::Inherited;
    std::string path{};  // File: standard input opens it for reading and writing, never as
                         // a controlling terminal; an output is created or emptied
    int fd = -1;         // Descriptor: this process's descriptor, duplicated

    static Stream Null() { return {Kind::Null, {}, -1}; }
    static Stream Pipe() { return {Kind::Pipe, {}, -1}; }
    static Stream File(std::string path) { return {Kind::File, std::move(path), -1}; }
    static Stream Descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
    // Standard error only: the same open file as standard output, one log of both.
    static Stream AsOutput() { return {Kind::AsOutput, {}, -1}; }
};

// A resource limit (RLIMIT_FSIZE, RLIMIT_NOFILE, ...) set in the child before it
// starts the program, soft and hard alike.
struct ResourceLimit {
    int resource;
    unsigned long long value;
};

// `source` mounted over `target` in the child's own mount namespace: what it sees
// there, no other process does.
struct BindMount {
    std::string source;
    std::string target;
};

struct ChildLaunch {
    std::vector<std::string> argv{};  // the program's path (or name, with searchPath) first
    bool searchPath = false;          // the program is looked for on PATH
    std::string executable{};         // the file run, when argv[0] is only the name it is started by
    // "NAME=value" each; none: this process's environment.
    std::optional<std::vector<std::string>> environment{};
    std::string folder{};  // the working folder; empty: this process's
    // Value-initialised, not `{}`: GCC 12 at -O3 otherwise takes their paths for
    // uninitialised where a later member of a braced ChildLaunch{...} throws.
    Stream input = Stream(), output = Stream(), error = Stream();
    std::vector<ResourceLimit> limits{};
    bool onlyStandardDescriptors = false;  // every other descriptor closed, inherited or not
    std::vector<BindMount> mounts{};
    bool endsWithThisProcess = false;  // killed should this process die first
    std::string name{};                // the process's own name (prctl), when given
    // Run as this user, with the group of the same number and no other (setgroups,
    // setgid, then setuid).
    std::optional<unsigned> user{};
    // Run in the child in place of a program; what it gives is the exit code. Only
    // async-signal-safe calls belong in it when this process has other threads.
    std::function<int()> body{};
};

// This process's environment less the variables `without` names, with `with`
// ("NAME=value" each, in place of that name's own) after it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& with,
                                         const std::vector<std::string>& without = {});

// Exit codes of a child that never got to run what it was given.
constexpr int ChildLimitFailed = 126;  // a resource limit, the name or the user could not be set
constexpr int ChildExecFailed = 127;   // the program could not be started
constexpr int ChildMountFailed = 125;  // the mount namespace or a mount could not be had

class ChildProcess {
public:
    // Throws std::runtime_error when no process can be started.
    explicit ChildProcess(const ChildLaunch& launch);
    ~ChildProcess();  // kills and reaps a child still running; closes the pipes
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 once the child has been reaped.
    int Pid() const { return pid_; }
    void Signal(int signal) const;
    // The exit code (128 + the signal that ended it) once the child has ended within
    // `limit`, and from then on; empty while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    bool Running() { return !Wait(std::chrono::milliseconds{0}); }
    // Kills the child at once (SIGKILL) unless it has ended, and reaps it; its exit code.
    std::optional<int> Kill();

    // The pipes, when asked for: this process's ends, -1 otherwise or once closed.
    int Input() const { return input_; }
    int Output() const { return output_; }
    int Error() const { return error_; }
    // Writes every byte to the input pipe; false when not all went.
    bool WriteInput(std::string_view bytes) const;
    void CloseInput();

    struct Finished {
        std::optional<int> code;  // empty: still running at the limit, and killed
        std::string output;       // what came on the output pipe
        std::string error;        // what came on the error pipe
    };
    // Reads the output and error pipes until both end or `limit` passes, and waits for
    // the child's end within what is left of it; a child still running then is killed.
    Finished Collect(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    std::optional<int> code_;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
};

}  // namespace test_support
