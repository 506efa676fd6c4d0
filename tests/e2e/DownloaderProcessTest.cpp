// The real downloader program, started as a user starts it, downloads a HEX file to
// the simulated target: the target's image must equal the file's program words.
#include "DownloaderProcess.h"

#include "tests/support/TempFolder.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempFolder;

struct TargetCase {
    const char* name;
    hexgen::SampleShape shape;
    bool paced;
    std::chrono::microseconds flashTimePerWord;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloaderAgainstTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DownloaderAgainstTarget, TheTargetHoldsTheFilesProgramWords)
{
    bootsim::Options options;
    options.paced = GetParam().paced;
    options.flashTimePerWord = GetParam().flashTimePerWord;
    options.answerAfterSearches = 3;  // the user presses RESET a moment later
    options.sessionLimit = 120s;
    bootsim::Simulator target(options);
    target.Start();

    TempFolder folder;
    const std::string hex = hexgen::MakeSampleHex(GetParam().shape);
    const fs::path hexPath = folder.Path() / "program.hex";
    std::ofstream(hexPath, std::ios::binary) << hex;
    const std::string ini =
        "[Setup]\r\nPort=COM1\r\n; kept as it is\r\n[Ports]\r\nCOM1=" + target.SlavePath() + "\r\n";

    DownloaderProcess downloader(folder.Path(), ini, hexPath.string());
    ASSERT_TRUE(target.WaitForEnd(100s)) << "the target never saw the end command";
    EXPECT_EQ(target.Reason(), bootsim::EndReason::EndCommand);

    // The window stays open after a download; closing it is the user's move.
    downloader.Terminate();
    const auto status = downloader.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
    EXPECT_EQ(*status, 0);

    const auto expected = bootsim::ProgramWords(bootsim::ReadIntelHex(hex));
    const auto comparison = bootsim::CompareImage(target.Image(), expected);
    EXPECT_TRUE(comparison.Matches())
        << "first difference at word 0x" << std::hex << comparison.difference->address;
    EXPECT_EQ(target.Stats().errors, 0u);
    EXPECT_EQ(downloader.Settings(), ini) << "closing must keep every line of the settings";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloaderAgainstTarget,
    ::testing::Values(
        TargetCase{"SeveralHundredRecords", {.records = 600}, false, std::chrono::microseconds{0}},
        TargetCase{"OddCountsAndShortRecords",
                   {.records = 200, .recordBytes = 10, .odd = true},
                   false,
                   std::chrono::microseconds{0}},
        TargetCase{"PacedWithFlashWriteTime", {.records = 80}, true, std::chrono::microseconds{500}}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked to end while its settings cannot be saved, the window shows the error box;
// a second request while the box is up ends the program at once, with the box's text.
TEST(DownloaderTermination, SecondRequestDuringTheErrorBoxEndsAtOnce)
{
    TempFolder folder;
    DownloaderProcess downloader(folder.Path(), "[Setup]\r\nPort=COM1\r\n",
                                 (folder.Path() / "none.hex").string());
    ASSERT_TRUE(downloader.WaitUntilItCatchesTermination(30s)) << downloader.Status();
    std::this_thread::sleep_for(1500ms);  // start-up has run: "Cannot Read HEX file."
    fs::remove(folder.Path() / "Loader.INI");
    fs::create_directory(folder.Path() / "Loader.INI");

    downloader.Terminate();
    EXPECT_FALSE(downloader.Wait(1500ms).has_value()) << "the failed save shows its box and waits";
    downloader.Terminate();
    const auto status = downloader.Wait(2s);
    ASSERT_TRUE(status.has_value()) << "the second request did not end the program";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(downloader.Status().find("Unable to write to " + (folder.Path() / "Loader.INI").string() + "."),
              std::string::npos)
        << downloader.Status();
}

}  // namespace
}  // namespace e2e
