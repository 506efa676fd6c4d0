// pic-target's command line and the startup script it writes for gpsim.
#include "tools/pic/launcher/Launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pictarget::Options;
using pictarget::ParseCommandLine;

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class LaunchRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LaunchRefuses, WithItsReason)
{
    Options options;
    EXPECT_EQ(ParseCommandLine(GetParam().args, options), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchRefuses,
    ::testing::Values(
        Refusal{"UnknownOption", {"--firmware", "a.cod", "--fast"}, "unknown option --fast"},
        Refusal{"MissingValue", {"--firmware"}, "--firmware needs a value"},
        Refusal{"NoFirmware", {"--speed", "1"}, "no firmware: give --firmware FILE.cod"},
        Refusal{"SpeedNotANumber",
                {"--firmware", "a.cod", "--speed", "fast"},
                "--speed takes a factor (1 is real time) or max"},
        Refusal{"NegativeSpeed",
                {"--firmware", "a.cod", "--speed", "-1"},
                "--speed takes a factor (1 is real time) or max"},
        Refusal{
            "ClosesNotWhole", {"--firmware", "a.cod", "--closes", "1.5"}, "--closes takes a whole number"},
        Refusal{"TimeoutNotANumber", {"--firmware", "a.cod", "--timeout", "1s"}, "--timeout takes seconds"},
        Refusal{"BlankInFirmwareName",
                {"--firmware", "my file.cod"},
                "a file name gpsim can take has no blanks, quotes or control characters"},
        Refusal{"QuoteInImageName",
                {"--firmware", "a.cod", "--image-out", "a\".hex"},
                "a file name gpsim can take has no blanks, quotes or control characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launch, ScriptLoadsTheFirmwareJoinsThePinsAndRuns)
{
    Options options;
    ASSERT_EQ(ParseCommandLine({"--firmware", "/fw/boot.cod", "--speed", "max", "--closes", "3",
                                "--image-out", "/out/flash.hex", "--grace", "0.5"},
                               options),
              "");
    EXPECT_EQ(options.speed, 0);
    const std::string script = pictarget::StartupScript(options, "/lib/quenlow_link.so");
    EXPECT_EQ(script, "load /fw/boot.cod\n"
                      "frequency 20000000\n"
                      "module library /lib/quenlow_link.so\n"
                      "module load quenlow_link link\n"
                      "p16f877a.BreakOnReset = false\n"
                      "node host_rx\n"
                      "attach host_rx link.tx portc6\n"
                      "node host_tx\n"
                      "attach host_tx link.rx portc7\n"
                      "link.speed = 0\n"
                      "link.closes = 3\n"
                      "link.grace = 0.5\n"
                      "link.image = \"/out/flash.hex\"\n"
                      "run\n"
                      "quit\n");
}

TEST(Launch, RelativePathsBecomeAbsolute)
{
    Options options;
    ASSERT_EQ(ParseCommandLine({"--firmware", "boot.cod"}, options), "");
    const std::string script = pictarget::StartupScript(options, "lib/quenlow_link.so");
    EXPECT_EQ(script.find("load boot.cod"), std::string::npos);
    EXPECT_NE(script.find("load /"), std::string::npos);
    EXPECT_NE(script.find("module library /"), std::string::npos);
    EXPECT_EQ(script.find("link.image"), std::string::npos);
}

}  // namespace
