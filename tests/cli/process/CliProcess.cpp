// Places downloader-cli in the test's folder and starts it there for the process tests,
// with its standard error and standard output in files or on pipes.
#include "CliProcess.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace cli::testing {

namespace fs = std::filesystem;

namespace {

// The program's path, then its arguments.
std::vector<std::string> CommandText(const fs::path& exe, const std::vector<std::string>& args)
{
    std::vector<std::string> text{exe.string()};
    text.insert(text.end(), args.begin(), args.end());
    return text;
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The program copied into `folder` with `ini` beside it (none when empty).
fs::path PlaceProgram(const fs::path& folder, const std::string& ini)
{
    const fs::path exe = folder / "downloader-cli";
    fs::copy_file(DOWNLOADER_CLI_EXE, exe, fs::copy_options::overwrite_existing);
    if (!ini.empty())
        std::ofstream(folder / "Loader.INI", std::ios::binary) << ini;
    return exe;
}

}  // namespace

CliProcess::CliProcess(const fs::path& folder, const std::string& ini, const std::vector<std::string>& args,
                       bool inputPipe, const std::string& inputPath,
                       const std::vector<test_support::BindMount>& mounts)
    : folder_(folder)
{
    test_support::ChildLaunch launch;
    launch.argv = CommandText(PlaceProgram(folder, ini), args);
    if (inputPipe)
        launch.input = test_support::Stream::Pipe();
    else if (!inputPath.empty())
        launch.input = test_support::Stream::File(inputPath);
    launch.output = test_support::Stream::File((folder / "stdout.txt").string());
    launch.error = test_support::Stream::File((folder / "stderr.txt").string());
    launch.mounts = mounts;
    child_ = std::make_unique<test_support::ChildProcess>(launch);
}

void CliProcess::WriteInput(const std::string& bytes) const
{
    if (child_->Input() >= 0) {
        EXPECT_TRUE(child_->WriteInput(bytes));
    }
}

void CliProcess::CloseInput()
{
    child_->CloseInput();
}

CliProcess::~CliProcess() = default;

void CliProcess::Signal(int signal) const
{
    child_->Signal(signal);
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds limit)
{
    return child_->Wait(limit);
}

bool CliProcess::WaitForStatus(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Status().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
}

std::string CliProcess::Status() const
{
    return ReadWhole(folder_ / "stderr.txt");
}
std::string CliProcess::Output() const
{
    return ReadWhole(folder_ / "stdout.txt");
}
std::string CliProcess::Settings() const
{
    return ReadWhole(folder_ / "Loader.INI");
}

FinishedRun RunToEnd(const fs::path& folder, const std::string& ini, const std::vector<std::string>& args,
                     const std::vector<ResourceLimit>& limits, std::chrono::milliseconds limit)
{
    test_support::ChildLaunch launch;
    launch.argv = CommandText(PlaceProgram(folder, ini), args);
    launch.input = test_support::Stream::Null();
    launch.output = test_support::Stream::Pipe();
    launch.error = test_support::Stream::Pipe();
    launch.onlyStandardDescriptors = true;
    launch.limits = limits;
    test_support::ChildProcess child(launch);
    test_support::ChildProcess::Finished finished = child.Collect(limit);
    return FinishedRun{finished.code, std::move(finished.error), std::move(finished.output)};
}

::testing::AssertionResult InOrder(const std::string& status, const std::vector<std::string>& texts)
{
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = status.find(text, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "'" << text << "' missing (in order) from:\n" << status;
        from = at + text.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace cli::testing
