// What downloader-cli says of itself and of each record: its name as it was started
// (an installed copy is quenlow-downloader-cli) in its help, errors, version and
// trace, and with -v one line per record with the bootloader's reply.
#include "CliProcess.h"

#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto RunLimit = 60s;

TEST(ProgramName, IsTheNameItWasStartedBy)
{
    TempFolder folder;
    // The copy beside its Loader.INI, started through a link of the installed name.
    RunToEnd(folder.Path(), "", {"--version"}, {}, RunLimit);
    const std::filesystem::path installed = folder.Path() / "quenlow-downloader-cli";
    std::filesystem::create_symlink(folder.Path() / "downloader-cli", installed);
    // Both outputs on one pipe, in the order written.
    const auto run = [&](const std::vector<std::string>& args) {
        test_support::ChildLaunch launch;
        launch.argv = {installed.string()};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.output = test_support::Stream::Pipe();
        launch.error = test_support::Stream::AsOutput();
        return test_support::ChildProcess(launch).Collect(RunLimit).output;
    };
    EXPECT_EQ(run({"--help"}).rfind("Usage: quenlow-downloader-cli [options] FILE.hex\n", 0), 0U);
    EXPECT_EQ(run({"--version"}).rfind("quenlow-downloader-cli ", 0), 0U);
    EXPECT_EQ(run({"--bogus"}),
              "quenlow-downloader-cli: unknown option '--bogus'\nTry 'quenlow-downloader-cli --help'.\n");
    const std::string hex =
        folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 4}));
    const std::string trace = (folder.Path() / "trace.txt").string();
    run({"--trace", trace, "-p", "/dev/cli-test-no-such-port", hex});
    std::ifstream in(trace);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("# quenlow-downloader-cli trace of ", 0), 0U) << first;
}

struct VerboseCase {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    int code;
    std::vector<std::string> lines;  // the record lines, in order, each whole
};

void PrintTo(const VerboseCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerboseRecords : public ::testing::TestWithParam<VerboseCase> {};

TEST_P(VerboseRecords, EachRecordHasOneLineWithItsReply)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    GetParam().fault(options);
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    // Line 1 is an extended address record; the data records follow from line 2.
    const std::string hex =
        folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3}));
    const FinishedRun run = RunToEnd(folder.Path(), "", {"-v", "-p", target.SlavePath(), hex}, {}, RunLimit);
    EXPECT_EQ(run.code, GetParam().code) << run.status;
    std::vector<std::string> lines;
    std::istringstream in(run.status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("line ", 0) == 0)
            lines.push_back(line);
    EXPECT_EQ(lines, GetParam().lines) << run.status;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VerboseRecords,
    ::testing::Values(
        VerboseCase{"Written",
                    [](bootsim::Options&) {},
                    0,
                    {"line 2, word 0x0000, 8 words: reply E7 E4", "line 3, word 0x0008, 8 words: reply E7 E4",
                     "line 4, word 0x0010, 8 words: reply E7 E4"}},
        VerboseCase{"SwappedReply",
                    [](bootsim::Options& o) { o.wrongReplyTo = 2; },
                    1,
                    {"line 2, word 0x0000, 8 words: reply E7 E4",
                     "line 3, word 0x0008, 8 words: reply E4 E7, wrong"}},
        VerboseCase{"LoneByte",
                    [](bootsim::Options& o) { o.shortReplyTo = 1; },
                    1,
                    {"line 2, word 0x0000, 8 words: reply E7, then no second byte in time"}},
        VerboseCase{"NoReply",
                    [](bootsim::Options& o) { o.lateReplyTo = 3; },
                    1,
                    {"line 2, word 0x0000, 8 words: reply E7 E4", "line 3, word 0x0008, 8 words: reply E7 E4",
                     "line 4, word 0x0010, 8 words: no reply"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
