// downloader-cli refusing to number a board over the program's own words: a run is
// refused before its port opens and --check says the same, for each form's
// placeholder, against a table of good and bad files.
#include "CliProcess.h"

#include "tests/support/HexRecords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto StepLimit = 30s;

// A record of `words` from word `first` on, each low byte first.
std::string WordsAt(std::uint32_t first, const std::vector<std::uint16_t>& words)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words)
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
    return test_support::Record(2 * first, 0x00, bytes);
}

// Line 1: the caller at 0x0010 (movlw 0x1E, movwf PCLATH, call 0x1DFF, clrf PCLATH);
// line 2: the words to number.
std::string Image(const std::string& numbered)
{
    return test_support::Join(
        {WordsAt(0x0010, {0x301E, 0x008A, 0x25FF, 0x018A}), numbered, test_support::End});
}

// The table of the manual: addwf PCL,f at 0x1DFF, then RETLW 0 at 0x1E00 to 0x1E03.
const std::string RetlwTable = WordsAt(0x1DFF, {0x0782, 0x3400, 0x3400, 0x3400, 0x3400});
const std::string ErasedWords = WordsAt(0x1E00, {0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF});

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct GuardCase {
    const char* name;
    std::string numbered;  // line 2 of the image
    std::string format;
    std::string word;     // --serial
    std::string words;    // the range the message names
    std::string problem;  // empty: the words may take the number
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class Placeholder : public ::testing::TestWithParam<GuardCase> {};

// A run refused for its words ends with 4 before the port: -p names no device, so a
// run that went on would end with 3, the port's own code, and say so.
TEST_P(Placeholder, DecidesTheRunBeforeItsPortAndTheCheck)
{
    const GuardCase& c = GetParam();
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", Image(c.numbered));
    const std::string serialFile = folder.Write("next.txt", "1000\n");
    const std::string layout = "serial number in words " + c.words + " (4 words, " + c.format + ")";
    const std::vector<std::string> serial = {"--serial", c.word, "--serial-format", c.format};

    std::vector<std::string> run = {"-p", "/dev/cli-test-no-such-port", "--serial-file", serialFile};
    run.insert(run.end(), serial.begin(), serial.end());
    run.push_back(hex);
    const FinishedRun download = RunToEnd(folder.Path(), "", run, {}, StepLimit);
    const std::string portRefused = "Cannot open serial port /dev/cli-test-no-such-port";
    if (c.problem.empty()) {
        EXPECT_EQ(download.code, 3) << download.status;
        EXPECT_NE(download.status.find(portRefused), std::string::npos) << download.status;
    } else {
        EXPECT_EQ(download.code, 4) << download.status;
        EXPECT_NE(download.status.find(
                      "downloader-cli: " + hex + " does not reserve the serial number's words " + c.words +
                      " (4 words, " + c.format + "): " + c.problem + "; nothing was sent.\n"),
                  std::string::npos)
            << download.status;
        EXPECT_EQ(download.status.find(portRefused), std::string::npos) << download.status;
    }
    EXPECT_EQ(ReadWholeFile(serialFile), "1000\n");

    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), serial.begin(), serial.end());
    check.push_back(hex);
    const FinishedRun checked = RunToEnd(folder.Path(), "", check, {}, StepLimit);
    EXPECT_EQ(checked.code, c.problem.empty() ? 0 : 4) << checked.output;
    const std::string verdict = c.problem.empty() ? hex + ": " + layout + ": reserved\n"
                                                  : hex + ": error: " + layout + ": " + c.problem + "\n";
    EXPECT_NE(checked.output.find(verdict), std::string::npos) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Placeholder,
    ::testing::Values(
        GuardCase{"RetlwTable", RetlwTable, "retlw", "0x1E00", "0x1E00-0x1E03", ""},
        GuardCase{"RetlwOneWordTooLow", RetlwTable, "retlw", "0x1DFF", "0x1DFF-0x1E02",
                  "word 0x1DFF holds 0x0782, not a RETLW placeholder (0x34kk), in the record at line 2"},
        GuardCase{"RetlwOverMovlwMovwf", RetlwTable, "retlw", "0x0010", "0x0010-0x0013",
                  "word 0x0010 holds 0x301E, not a RETLW placeholder (0x34kk), in the record at line 1"},
        GuardCase{"AsciiRetlwTable", RetlwTable, "ascii-retlw", "0x1E00", "0x1E00-0x1E03", ""},
        GuardCase{"AsciiRetlwOneWordTooLow", RetlwTable, "ascii-retlw", "0x1DFF", "0x1DFF-0x1E02",
                  "word 0x1DFF holds 0x0782, not a RETLW placeholder (0x34kk), in the record at line 2"},
        GuardCase{"WordErased", ErasedWords, "word", "0x1E00", "0x1E00-0x1E03", ""},
        GuardCase{"WordOverARetlwTable", RetlwTable, "word", "0x1E00", "0x1E00-0x1E03",
                  "word 0x1E00 holds 0x3400, not the placeholder 0x3FFF, in the record at line 2"},
        GuardCase{"WordOverMovlwMovwf", ErasedWords, "word", "0x0010", "0x0010-0x0013",
                  "word 0x0010 holds 0x301E, not the placeholder 0x3FFF, in the record at line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
