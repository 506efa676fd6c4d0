// Runs the built downloader as its own process in a folder of its own, so that the
// Loader.INI beside it is the test's; the window runs on the offscreen platform.
#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace e2e {

class DownloaderProcess {
public:
    // Copies the program into `folder`, writes `ini` as the Loader.INI beside it, and
    // starts it on `hexPath`.
    DownloaderProcess(const std::filesystem::path& folder, const std::string& ini,
                      const std::string& hexPath);
    ~DownloaderProcess();  // kills a program that is still running

    // Asks the window to close, as a session manager or `kill` does.
    void Terminate();
    // True once the program catches SIGTERM, within `limit`: until then a request to
    // close would end it by the signal's default action, not through the window.
    bool WaitUntilItCatchesTermination(std::chrono::milliseconds limit) const;
    // The exit status once the program has ended within `limit`; empty if it has not.
    std::optional<int> Wait(std::chrono::milliseconds limit);

    std::string Settings() const;  // the Loader.INI beside the program, as it is now
    std::string Status() const;    // standard error so far

private:
    std::filesystem::path folder_;
    std::unique_ptr<test_support::ChildProcess> child_;
};

}  // namespace e2e
