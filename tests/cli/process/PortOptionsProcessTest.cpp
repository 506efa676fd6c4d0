// downloader-cli's port options as a process: --list-ports on this machine, and
// --wait-port for a port that appears late (a link made to a simulated target's
// pseudo-terminal once the program waits), that never comes, or whose wait is interrupted.
#include "CliProcess.h"

#include "cli/ports/PortListing.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto RunLimit = 60s;
const std::string Written = "File Written Correctly.";

std::string SampleHex()
{
    return hexgen::MakeSampleHex(hexgen::SampleShape{.records = 40});
}

std::unique_ptr<bootsim::Simulator> StartTarget()
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    auto target = std::make_unique<bootsim::Simulator>(options);
    target->Start();
    return target;
}

TEST(ListPortsProcess, ListsThisMachinesDevicesAndEndsWell)
{
    TempFolder folder;
    CliProcess program(folder.Path(), "", {"--list-ports"});
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << program.Status();

    std::string expected;
    for (const serial::DiscoveredPort& port : serial::PortDiscovery().List())
        expected += PortListingLine(port) + "\n";
    EXPECT_EQ(program.Output(), expected);
    EXPECT_EQ(program.Status(),
              expected.empty() ? "downloader-cli: " + std::string(NoPortFoundText) + "\n" : "");
}

// The board is plugged in while the program waits: COM5 maps through [Ports] to a
// link that does not exist yet; once the program says it waits, the link is made.
TEST(WaitPortProcess, WritesOnceThePortAppears)
{
    const auto target = StartTarget();
    TempFolder folder;
    const std::string link = (folder.Path() / "board").string();
    CliProcess program(folder.Path(), "[Ports]\r\nCOM5=" + link + "\r\n",
                       {"--wait-port", "30", "-p", "COM5", folder.Write("image.hex", SampleHex())});
    ASSERT_TRUE(program.WaitForStatus("Waiting for " + link + " ...", 20s)) << program.Status();
    std::filesystem::create_symlink(target->SlavePath(), link);

    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 0) << program.Status();
    EXPECT_TRUE(InOrder(program.Status(),
                        {"Waiting for " + link + " ...\n", "Press RESET on the Target PIC.", Written}));
    EXPECT_TRUE(target->WaitForEnd(5s));
}

TEST(WaitPortProcess, EachChildWaitsForItsOwnPort)
{
    const std::vector<std::shared_ptr<bootsim::Simulator>> targets{StartTarget(), StartTarget()};
    TempFolder folder;
    const std::vector<std::string> links{(folder.Path() / "board1").string(),
                                         (folder.Path() / "board2").string()};
    CliProcess program(
        folder.Path(), "",
        {"--wait-port", "30", "-p", links[0], "-p", links[1], folder.Write("image.hex", SampleHex())});
    for (std::size_t i = 0; i < links.size(); ++i) {
        ASSERT_TRUE(program.WaitForStatus("[" + links[i] + "] Waiting for " + links[i] + " ...", 20s))
            << program.Status();
        std::filesystem::create_symlink(targets[i]->SlavePath(), links[i]);
    }
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 0) << program.Status();
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_TRUE(InOrder(program.Status(), {"[" + links[i] + "] " + Written}));
        EXPECT_TRUE(targets[i]->WaitForEnd(5s));
    }
}

struct GiveUpCase {
    const char* name;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> status;       // texts standard error holds, in this order
    std::vector<std::string> absent = {};  // texts it must not hold
    bool interrupt = false;                // SIGINT once the program says it waits
    bool hexMissing = false;
};

void PrintTo(const GiveUpCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string Absent = "/dev/cli-test-no-such-port";
constexpr auto WaitLimit = 1s;
constexpr auto StartTolerance = 3s;  // process start-up and a loaded machine

class WaitPortGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(WaitPortGivesUp, EndsThisWay)
{
    const GiveUpCase& c = GetParam();
    TempFolder folder;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p", Absent});
    args.push_back(c.hexMissing ? (folder.Path() / "absent.hex").string()
                                : folder.Write("image.hex", SampleHex()));
    const Clock::time_point start = Clock::now();
    CliProcess program(folder.Path(), "", args);
    if (c.interrupt) {
        ASSERT_TRUE(program.WaitForStatus("Waiting for " + Absent + " ...", 20s)) << program.Status();
        program.Signal(SIGINT);
    }
    const std::optional<int> code = program.Wait(RunLimit);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, c.code) << program.Status();
    EXPECT_TRUE(InOrder(program.Status(), c.status));
    for (const std::string& text : c.absent)
        EXPECT_EQ(program.Status().find(text), std::string::npos) << program.Status();
    if (c.code == 3) {
        // Gives up when the limit has passed, not before, and not much later.
        EXPECT_GE(took, WaitLimit);
        EXPECT_LT(took, WaitLimit + StartTolerance);
    }
}

const std::vector<std::string> WaitOneSecond{"--wait-port", "1"};

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitPortGivesUp,
    ::testing::Values(GiveUpCase{"PortNeverComes",
                                 WaitOneSecond,
                                 3,
                                 {"Waiting for " + Absent + " ...", "Open port ERROR.",
                                  "Cannot open serial port " + Absent + ": No such file or directory.",
                                  "downloader-cli: " + Absent + " did not appear within 1 s."}},
                      GiveUpCase{"PortNeverComesQuietly",
                                 {"--wait-port", "1", "-q"},
                                 3,
                                 {"Open port ERROR.", Absent + " did not appear within 1 s."},
                                 {"Waiting for"}},
                      GiveUpCase{"InterruptDuringTheWait",
                                 {"--wait-port", "0"},
                                 130,
                                 {"Waiting for " + Absent + " ...",
                                  "downloader-cli: interrupted while waiting for " + Absent + "."},
                                 {"Open port ERROR."},
                                 true},
                      GiveUpCase{"MissingHexFileIsToldBeforeAnyWait",
                                 WaitOneSecond,
                                 4,
                                 {"Cannot Read HEX file."},
                                 {"Waiting for"},
                                 false,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
