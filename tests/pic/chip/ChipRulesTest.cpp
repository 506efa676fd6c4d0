// The rules a host must get right, each a row against the simulated chip: what its
// flash holds after a download of a small file, and a download cancelled half way.
#include "ChipTarget.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/HexRecords.h"
#include "tests/support/TempFolder.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

namespace pic_test {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

constexpr auto RunLimit = 120s;

std::string Record(unsigned address, const std::vector<std::uint8_t>& data)
{
    return test_support::Record(address, 0x00, data) + "\n";
}

std::vector<std::uint8_t> Counting(unsigned count, unsigned first = 0)
{
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

struct RuleCase {
    const char* name;
    std::string records;  // the file but for its end record
    Words image;          // the words the download must write, worked from the rule
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HostRule, LeavesTheChipHoldingTheseWords)
{
    TempFolder folder;
    const std::string hex = folder.Write("rule.hex", GetParam().records + ":00000001FF\n");
    ChipTarget chip(folder.Path() / "chip", ChipOptions{.speed = "max"});
    test_support::ChildProcess cli(
        CliLaunch({"-p", chip.Link(), hex}, (folder.Path() / "status.txt").string()));
    ASSERT_EQ(cli.Wait(RunLimit), 0) << ReadWholeFile(folder.Path() / "status.txt") << chip.Output();
    ASSERT_EQ(chip.Wait(RunLimit), 0) << chip.Output();
    EXPECT_EQ(FirstDifference(chip.Flash(), ExpectedFlash(GetParam().image, BootloaderWords())), "");
}

Words CountingWords(std::uint16_t first, unsigned count, unsigned firstByte = 0)
{
    Words words;
    for (unsigned i = 0; i < count; ++i)
        words[static_cast<std::uint16_t>(first + i)] =
            static_cast<std::uint16_t>(((firstByte + 2 * i + 1) & 0xFF) << 8 | ((firstByte + 2 * i) & 0xFF));
    return words;
}

// Byte address 0x0200 is word 0x0100. The file holds each word low byte first; the
// packet carries it high byte first; the chip keeps 14 bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostRule,
    ::testing::Values(
        RuleCase{"WordsGoHighByteFirst",
                 Record(0x0200, {0x34, 0x12, 0x78, 0x56}),
                 {{0x0100, 0x1234}, {0x0101, 0x5678}}},
        RuleCase{"AHighByteAbove3FKeeps14Bits",
                 Record(0x0200, {0x23, 0xC1, 0xFF, 0xFF}),
                 {{0x0100, 0x0123}, {0x0101, 0x3FFF}}},
        RuleCase{
            "AnOddCountLeavesItsLastByteUnwritten", Record(0x0200, {0x01, 0x02, 0x03}), {{0x0100, 0x0201}}},
        RuleCase{"ARecordOver36BytesGoesInSeveralPackets", Record(0x0200, Counting(40)),
                 CountingWords(0x0100, 20)},
        // An odd byte address: the packet goes to the word below, its bytes paired from
        // the record's first.
        RuleCase{"AnOddStartAddress",
                 Record(0x0201, {0x11, 0x22, 0x33, 0x44}),
                 {{0x0100, 0x2211}, {0x0101, 0x4433}}},
        // 16 words from 0x1EF8: the first 8 are written, those from the boot block on kept.
        RuleCase{"ARecordReachingTheBootBlock", Record(0x3DF0, Counting(32)), CountingWords(0x1EF8, 16)},
        RuleCase{"ARecordAt0x1FF8InsideTheBootBlock", Record(0x3FF0, Counting(16, 0x40)),
                 CountingWords(0x1FF8, 8, 0x40)},
        // The image's reset words: the bootloader keeps its own and moves them.
        RuleCase{"TheResetWordsAreMoved",
                 Record(0x0000, {0x8A, 0x01, 0x00, 0x28, 0x01, 0x30, 0x02, 0x30}),
                 {{0x0000, 0x018A}, {0x0001, 0x2800}, {0x0002, 0x3001}, {0x0003, 0x3002}}},
        // The configuration word (0x2007) and EEPROM data (0x2100 on) are not sent.
        RuleCase{"ConfigurationAndEepromAreNotSent",
                 Record(0x0200, {0x01, 0x02}) + Record(0x400E, {0x32, 0x3F}) + Record(0x4200, {0xAB, 0xCD}),
                 {{0x0100, 0x0201}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelled half way, the chip holds exactly the records the bootloader acknowledged
// and nothing of the others.
TEST(ChipCancel, TheFlashHoldsExactlyTheRecordsAcknowledged)
{
    TempFolder folder;
    const std::string image = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 300});
    const std::string hex = folder.Write("sample.hex", image);
    ChipTarget chip(folder.Path() / "chip");
    const std::string status = (folder.Path() / "status.txt").string();
    test_support::ChildProcess cli(CliLaunch({"-v", "-p", chip.Link(), hex}, status));
    const auto acknowledged = [&] {
        std::size_t count = 0;
        const std::string text = ReadWholeFile(status);
        for (std::size_t at = 0; (at = text.find("reply E7 E4", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    for (const auto deadline = std::chrono::steady_clock::now() + RunLimit;
         acknowledged() < 40 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    cli.Signal(SIGINT);
    ASSERT_EQ(cli.Wait(RunLimit), 130) << ReadWholeFile(status);
    ASSERT_EQ(chip.Wait(RunLimit), 0) << chip.Output();

    // "line 12, word 0x0058, 8 words: reply E7 E4": the words of each acknowledged record.
    const Words file = FileWords(image);
    Words written;
    std::istringstream lines(ReadWholeFile(status));
    std::size_t records = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned number = 0, word = 0, words = 0;
        if (std::sscanf(line.c_str(), "line %u, word 0x%x, %u words: reply E7 E4", &number, &word, &words) ==
                3 &&
            line.find("wrong") == std::string::npos) {
            ++records;
            for (unsigned i = 0; i < words; ++i)
                written[static_cast<std::uint16_t>(word + i)] = file.at(static_cast<std::uint16_t>(word + i));
        }
    }
    EXPECT_GE(records, 40U);
    EXPECT_LT(records, 300U) << "the cancel came after the end";
    EXPECT_EQ(FirstDifference(chip.Flash(), ExpectedFlash(written, BootloaderWords())), "");
}

}  // namespace
}  // namespace pic_test
