// Downloads into the simulated PIC16F877A through the project's bootloader, by both
// front ends and over the network: the chip's flash read back word for word, and the
// application's banner once the chip is reset.
#include "ChipTarget.h"

#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tests/download/Fakes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ser2netServer.h"
#include "tests/support/TempFolder.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

namespace pic_test {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

constexpr auto RunLimit = 120s;

struct CliRun {
    std::optional<int> code;
    std::string status;
};

// downloader-cli with `args`, its standard error kept.
CliRun RunCli(const std::filesystem::path& folder, const std::vector<std::string>& args)
{
    const std::string status = (folder / "cli-status.txt").string();
    test_support::ChildProcess child(CliLaunch(args, status));
    CliRun run;
    run.code = child.Wait(RunLimit);
    run.status = ReadWholeFile(status);
    return run;
}

void ExpectFlashOf(ChipTarget& chip, const Words& image)
{
    ASSERT_EQ(chip.Wait(RunLimit), 0) << chip.Output();
    EXPECT_EQ(FirstDifference(chip.Flash(), ExpectedFlash(image, BootloaderWords())), "");
}

TEST(Chip, TheCommandLineWritesTheTestApplicationWhichThenRuns)
{
    TempFolder folder;
    // One close after the download, one after the banner is read.
    ChipTarget chip(folder.Path() / "chip", ChipOptions{.closes = 2});
    const CliRun run = RunCli(folder.Path(), {"-p", chip.Link(), PIC_BANNER_HEX});
    ASSERT_EQ(run.code, 0) << run.status << chip.Output();
    EXPECT_NE(run.status.find("File Written Correctly."), std::string::npos) << run.status;
    EXPECT_EQ(ReadBanner(chip.Link(), 10s), BannerFor(0x12345678)) << chip.Output();
    ExpectFlashOf(chip, FileWordsOf(PIC_BANNER_HEX));
}

TEST(Chip, TheCommandLineWritesTheSampleImageWordForWord)
{
    TempFolder folder;
    ChipTarget chip(folder.Path() / "chip");
    const CliRun run = RunCli(folder.Path(), {"-p", chip.Link(), SAMPLE_HEX});
    ASSERT_EQ(run.code, 0) << run.status << chip.Output();
    ExpectFlashOf(chip, FileWordsOf(SAMPLE_HEX));
}

// 1024 records of 8 words: every word of program memory, the boot block's too, which
// the bootloader keeps.
TEST(Chip, TheCommandLineWritesAFullImage)
{
    TempFolder folder;
    const std::string image = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 1024});
    const std::string path = folder.Write("full.hex", image);
    ChipTarget chip(folder.Path() / "chip", ChipOptions{.speed = "max"});
    const CliRun run = RunCli(folder.Path(), {"-q", "-p", chip.Link(), path});
    ASSERT_EQ(run.code, 0) << run.status << chip.Output();
    const Words words = FileWords(image);
    ASSERT_EQ(words.size(), 0x2000U);
    ExpectFlashOf(chip, words);
}

// The window's engine, over the system's serial port.
TEST(Chip, TheWindowsEngineWritesTheSampleImageAndAFullImage)
{
    TempFolder folder;
    const std::string full =
        folder.Write("full.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 1024}));
    for (const std::string& path : {std::string(SAMPLE_HEX), full}) {
        ChipTarget chip(folder.Path() / ("chip-" + std::filesystem::path(path).stem().string()),
                        ChipOptions{.speed = path == full ? "max" : "1"});
        download::testing::Journal journal;
        download::testing::FakeHost host{journal};
        host.portName = chip.Link();
        serial::ComPort port;
        download::RunFlags flags;
        download::Engine engine{host, port, flags};
        EXPECT_EQ(engine.Programing(path), download::RunOutcome::Written) << chip.Output();
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages.back(), "File Written Correctly.");
        ExpectFlashOf(chip, FileWordsOf(path));
    }
}

// ser2net opens the chip's port for each connection, as a network serial server does.
TEST(Chip, OneDownloadThroughSer2netOverRfc2217)
{
    TempFolder folder;
    ChipTarget chip(folder.Path() / "chip");
    test_support::Ser2netServer server(test_support::Ser2netConfig{.device = chip.Link(), .rfc2217 = true});
    const CliRun run = RunCli(folder.Path(), {"-p", server.PortName(), SAMPLE_HEX});
    ASSERT_EQ(run.code, 0) << run.status << server.Output() << chip.Output();
    ExpectFlashOf(chip, FileWordsOf(SAMPLE_HEX));
}

}  // namespace
}  // namespace pic_test
