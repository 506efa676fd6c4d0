// pic-target's command line and the startup script it writes for gpsim.
#include "tools/pic/launcher/Launch.h"
#include "tools/pic/launcher/FlashCompare.h"

#include <gtest/gtest.h>

#include <cstdio>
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
                "a file name gpsim can take has no blanks, quotes or control characters"},
        Refusal{"CompareWithoutTheFlash",
                {"--firmware", "a.cod", "--compare", "a.hex"},
                "--compare needs --image-out"}),
    [](const auto& info) { return std::string(info.param.name); });

// Intel HEX of `words` from `first` on, one record a word, low byte first.
std::string Hex(unsigned first, const std::vector<unsigned>& words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const unsigned address = 2 * (first + static_cast<unsigned>(i));
        const unsigned bytes[] = {2, address >> 8, address & 0xFF, 0, words[i] & 0xFF, words[i] >> 8};
        unsigned sum = 0;
        char line[32];
        std::snprintf(line, sizeof line, ":%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5]);
        for (const unsigned b : bytes)
            sum += b;
        text += line;
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text;
}

// The bootloader keeps words 0-3 and 0x1F00 up; the image's words 0-3 go to 0x1FF9.
TEST(FlashCompare, PlacesTheImageAsTheBootloaderDoes)
{
    const std::string bootloader = Hex(0, {0x2F00, 0, 0, 0}) + Hex(0x1F00, {0x1234, 0x2345});
    const std::string image = Hex(0, {0x0111, 0x0222, 0x0333, 0x0444}) + Hex(0x10, {0x3FAB, 0x00CD}) +
                              Hex(0x1F00, {0x0001});  // skipped by the bootloader
    const std::string flash = Hex(0, {0x2F00, 0, 0, 0}) + Hex(0x10, {0x3FAB, 0x00CD}) +
                              Hex(0x1F00, {0x1234, 0x2345}) + Hex(0x1FF9, {0x0111, 0x0222, 0x0333, 0x0444});
    const pictarget::FlashComparison same = pictarget::CompareFlash(flash, image, bootloader, "image.hex");
    EXPECT_TRUE(same.matches) << same.text;
    EXPECT_EQ(same.text,
              "flash matches image.hex (2 words of the image, its reset words moved to 0x1FF9, the boot "
              "block kept)");
    const std::string swapped = Hex(0, {0x2F00, 0, 0, 0}) + Hex(0x10, {0x3FAB, 0x0CD0}) +
                                Hex(0x1F00, {0x1234, 0x2345}) + Hex(0x1FF9, {0x0111, 0x0222, 0x0333, 0x0444});
    const pictarget::FlashComparison differs =
        pictarget::CompareFlash(swapped, image, bootloader, "image.hex");
    EXPECT_FALSE(differs.matches);
    EXPECT_EQ(differs.text, "flash differs from image.hex: word 0x0011 holds 0x0CD0, expected 0x00CD");
    const pictarget::FlashComparison notMoved =
        pictarget::CompareFlash(Hex(0x10, {0x3FAB, 0x00CD}), image, bootloader, "image.hex");
    EXPECT_EQ(notMoved.text, "flash differs from image.hex: word 0x0000 holds 0x3FFF, expected 0x2F00");
}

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
