// A production station of three simulated chips numbering its boards: each chip's
// banner, sent by the application the station wrote, carries its own number.
#include "ChipTarget.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

namespace pic_test {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

TEST(ChipStation, ThreeBoardsEachSayTheirOwnSerialNumber)
{
    TempFolder folder;
    std::vector<std::unique_ptr<ChipTarget>> chips;
    std::vector<std::string> args = {
        DOWNLOADER_CLI_PATH, "--repeat", "--search-timeout", "60",
        "--serial",          "0x1E00",   "--serial-file",    (folder.Path() / "next.txt").string(),
        "--serial-start",    "1000"};
    for (int i = 0; i < 3; ++i) {
        // One close after the station's board, one after the banner is read.
        chips.push_back(std::make_unique<ChipTarget>(folder.Path() / ("chip" + std::to_string(i)),
                                                     ChipOptions{.closes = 2}));
        args.insert(args.end(), {"-p", chips.back()->Link()});
    }
    args.push_back(PIC_BANNER_HEX);

    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    test_support::ChildLaunch launch;
    launch.argv = args;
    launch.input = test_support::Stream::Descriptor(input[0]);
    launch.output = test_support::Stream::File((folder.Path() / "summary.txt").string());
    launch.error = test_support::Stream::File((folder.Path() / "status.txt").string());
    test_support::ChildProcess station(launch);
    ::close(input[0]);
    const std::string prompt = "Every port waits for its next board";
    for (const auto deadline = std::chrono::steady_clock::now() + 120s;
         ReadWholeFile(folder.Path() / "status.txt").find(prompt) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    ::close(input[1]);  // the end of input ends the station at its wait
    ASSERT_EQ(station.Wait(60s), 0) << ReadWholeFile(folder.Path() / "status.txt");

    std::set<std::string> banners;
    for (const auto& chip : chips) {
        const std::string banner = ReadBanner(chip->Link(), 10s);
        EXPECT_EQ(banner.substr(0, 22), "QUENLOW PIC OK SERIAL ") << chip->Output();
        banners.insert(banner);
        EXPECT_EQ(chip->Wait(60s), 0) << chip->Output();
    }
    // RETLW bytes low byte first in 0x1E00-0x1E03, printed highest first: 1000 is 0x3E8.
    EXPECT_EQ(banners, (std::set<std::string>{BannerFor(1000), BannerFor(1001), BannerFor(1002)}));
    EXPECT_EQ(ReadWholeFile(folder.Path() / "next.txt"), "1003\n");
}

}  // namespace
}  // namespace pic_test
