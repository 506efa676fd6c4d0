// Runs the built downloader-cli as its own process from a folder of its own, so that
// the Loader.INI beside it is the test's; its two outputs are kept in files there.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli::testing {

using test_support::TempFolder;

class CliProcess {
public:
    // Copies the program into `folder`, writes `ini` as the Loader.INI beside it
    // (none when empty) and starts it with `args`. With `inputPipe` its standard input
    // is a pipe that WriteInput writes to; with `inputPath` the file or device there
    // (a terminal's slave side); otherwise it is this process's own. With `mounts` it
    // runs in a mount namespace of its own that has them.
    CliProcess(const std::filesystem::path& folder, const std::string& ini,
               const std::vector<std::string>& args, bool inputPipe = false,
               const std::string& inputPath = {}, const std::vector<test_support::BindMount>& mounts = {});
    ~CliProcess();  // kills a program that is still running

    // Standard input, when it is a pipe: bytes for the program, and its end.
    void WriteInput(const std::string& bytes) const;
    void CloseInput();

    void Signal(int signal) const;
    // The exit status once the program has ended within `limit`; empty if it has not.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // True once standard error holds `text`, within `limit`.
    bool WaitForStatus(const std::string& text, std::chrono::milliseconds limit) const;

    std::string Status() const;  // standard error so far
    std::string Output() const;  // standard output so far
    std::string Settings() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<test_support::ChildProcess> child_;
};

using test_support::ResourceLimit;

struct FinishedRun {
    std::optional<int> code;  // empty: still running at the limit, and killed
    std::string status;       // standard error
    std::string output;       // standard output
};

// Runs the program as CliProcess does, but with `limits` in force in its process and
// its two outputs on pipes read here, so that a file size limit leaves them whole;
// waits for its end within `limit`. Its process inherits no descriptor but the three
// standard ones (standard input: /dev/null), whatever this test process holds open.
FinishedRun RunToEnd(const std::filesystem::path& folder, const std::string& ini,
                     const std::vector<std::string>& args, const std::vector<ResourceLimit>& limits,
                     std::chrono::milliseconds limit);

// Each text found in status after the one before it.
::testing::AssertionResult InOrder(const std::string& status, const std::vector<std::string>& texts);

}  // namespace cli::testing
