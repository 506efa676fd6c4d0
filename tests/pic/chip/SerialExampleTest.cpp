// The serial number's example program (examples/serial/serial.asm): written into
// simulated boards with a number each, every board prints its own; the assembly that
// docs/production.md shows is cut from it.
#include "ChipTarget.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

namespace pic_test {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

constexpr std::uint16_t SerialWords = 0x1E00;
constexpr std::uint16_t RetlwZero = 0x3400;
constexpr std::uint16_t AddwfPcl = 0x0782;  // addwf PCL,f

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines between each `open` line and the next `close` line.
std::vector<std::vector<std::string>> Blocks(const std::string& text, const std::string& open,
                                             const std::string& close)
{
    std::vector<std::vector<std::string>> blocks;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (inside && line == close)
            inside = false;
        else if (inside)
            blocks.back().push_back(line);
        else if (line == open) {
            inside = true;
            blocks.emplace_back();
        }
    }
    return blocks;
}

bool HoldsRun(const std::vector<std::string>& lines, const std::vector<std::string>& run)
{
    return !run.empty() && std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

// The page's ```asm blocks (the table and its caller), and the manual page's table.
TEST(SerialExample, TheDocsAssemblyIsCutFromTheProgram)
{
    const std::vector<std::string> program = Lines(ReadWholeFile(EXAMPLE_SERIAL_ASM));
    const auto blocks = Blocks(ReadWholeFile(PRODUCTION_DOC), "```asm", "```");
    ASSERT_EQ(blocks.size(), 2U) << "the table and its caller";
    for (const auto& block : blocks)
        EXPECT_TRUE(HoldsRun(program, block)) << "not in serial.asm as shown: " << block.front();

    std::vector<std::vector<std::string>> tables;
    for (const auto& block : Blocks(ReadWholeFile(CLI_MANUAL), ".nf", ".fi"))
        if (!block.empty() && block.front().find("org     0x1DFF") != std::string::npos)
            tables.push_back(block);
    ASSERT_EQ(tables.size(), 1U) << "the manual page's table";
    EXPECT_TRUE(HoldsRun(program, tables.front())) << "the manual page's table is not in serial.asm as shown";
}

// Every reserved word a RETLW 0, the lookup's addwf PCL,f just before them.
TEST(SerialExample, ItsSerialWordsAreRetlwZeroPlaceholders)
{
    const Words image = FileWordsOf(EXAMPLE_SERIAL_HEX);
    ASSERT_TRUE(image.contains(SerialWords - 1));
    EXPECT_EQ(image.at(SerialWords - 1), AddwfPcl);
    for (std::uint16_t word = SerialWords; word < SerialWords + 4; ++word) {
        ASSERT_TRUE(image.contains(word)) << word;
        EXPECT_EQ(image.at(word), RetlwZero) << word;
    }
}

struct Board {
    const char* name;
    const char* serialFile;
    std::optional<std::string> start;  // --serial-start, for the file's first board
    std::uint32_t number;              // what the board must print
};

const Board Boards[] = {
    {"the first of a batch", "next.txt", "1000", 1000},
    {"the next from the same file", "next.txt", std::nullopt, 1001},
    {"the largest number four bytes hold", "last.txt", "4294967295", 4294967295U},
};

TEST(SerialExample, EachBoardPrintsTheNumberItReceived)
{
    TempFolder folder;
    std::vector<std::unique_ptr<ChipTarget>> chips;
    for (std::size_t i = 0; i < std::size(Boards); ++i)
        // One close after the download, one after the line is read.
        chips.push_back(std::make_unique<ChipTarget>(folder.Path() / ("chip" + std::to_string(i)),
                                                     ChipOptions{.closes = 2}));
    for (std::size_t i = 0; i < std::size(Boards); ++i) {
        const Board& board = Boards[i];
        ChipTarget& chip = *chips[i];
        std::vector<std::string> args = {
            "-q", "-p", chip.Link(), "--serial", "0x1E00", "--serial-file", folder.File(board.serialFile)};
        if (board.start)
            args.insert(args.end(), {"--serial-start", *board.start});
        args.push_back(EXAMPLE_SERIAL_HEX);
        const std::string status = folder.File("status" + std::to_string(i) + ".txt");
        test_support::ChildProcess cli(CliLaunch(args, status));
        ASSERT_EQ(cli.Wait(120s), 0) << board.name << ": " << ReadWholeFile(status) << chip.Output();
        EXPECT_EQ(ReadBanner(chip.Link(), 10s, "serial "), "serial " + std::to_string(board.number) + "\r\n")
            << board.name << ": " << chip.Output();
        EXPECT_EQ(chip.Wait(60s), 0) << chip.Output();
    }
}

}  // namespace
}  // namespace pic_test
