// Places and starts the downloader program for the end-to-end tests.
#include "DownloaderProcess.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

// The program is copied rather than run from where it was built, so the Loader.INI it finds beside
// itself is the one written here. overwrite_existing lets a second process reuse the folder.
DownloaderProcess::DownloaderProcess(const fs::path& folder, const std::string& ini,
                                     const std::string& hexPath)
    : folder_(folder)
{
    const fs::path exe = folder / "downloader";
    fs::copy_file(DOWNLOADER_EXE, exe, fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the child starts.
    std::ofstream(folder / "Loader.INI", std::ios::binary) << ini;

    test_support::ChildLaunch launch;
    launch.argv = {exe.string(), hexPath};
    launch.environment = test_support::EnvironmentWith({"QT_QPA_PLATFORM=offscreen"});
    // Standard error goes to a file in the folder, which Status reads back.
    launch.error = test_support::Stream::File((folder / "stderr.txt").string());
    child_ = std::make_unique<test_support::ChildProcess>(launch);
}

DownloaderProcess::~DownloaderProcess() = default;

void DownloaderProcess::Terminate()
{
    child_->Signal(SIGTERM);
}

bool DownloaderProcess::WaitUntilItCatchesTermination(std::chrono::milliseconds limit) const
{
    // The kernel lists the signals a process catches as a hexadecimal mask in "SigCgt:".
    const std::string status = "/proc/" + std::to_string(child_->Pid()) + "/status";
    // Polls every 20 ms until the deadline. The do-while checks at least once even for a zero
    // limit, and a status file that cannot be opened reads as not yet caught.
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);) {
            // Signal n is bit n - 1 of the mask, so SIGTERM, 15 on Linux, is bit 14. substr(7)
            // drops the "SigCgt:" prefix, and stoull skips the whitespace after it.
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::optional<int> DownloaderProcess::Wait(std::chrono::milliseconds limit)
{
    return child_->Wait(limit);
}

std::string DownloaderProcess::Status() const
{
    std::ifstream in(folder_ / "stderr.txt", std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string DownloaderProcess::Settings() const
{
    std::ifstream in(folder_ / "Loader.INI", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace e2e
