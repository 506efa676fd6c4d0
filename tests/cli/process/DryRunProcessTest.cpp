// downloader-cli's dry run of a numbered board: the words --check says board N
// receives, against a model of the three forms; the image --write-image writes, read
// back and compared with the file and with what a real download gives a board; the
// serial file left as it was; and what it refuses to write over.
#include "CliProcess.h"

#include "tests/support/HexRecords.h"
#include "tools/bootsim/BoardLine.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto StepLimit = 30s;
constexpr std::uint32_t TableWord = 0x1E00;

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The forms as the manual states them. retlw: one byte of the number a word, low byte
// first, as RETLW k (0x34kk); word: 14 bits a word, low bits first; ascii-retlw: the
// digits, first digit first, zeros in front to fill every word, as RETLW characters.
struct Form {
    std::string name;
    std::size_t words = 4;
    unsigned base = 10;
};

std::vector<std::uint16_t> ModelWords(std::uint64_t number, const Form& form)
{
    std::vector<std::uint16_t> words;
    if (form.name == "retlw")
        for (std::size_t i = 0; i < form.words; ++i)
            words.push_back(static_cast<std::uint16_t>(0x3400 | ((number >> (8 * i)) & 0xFF)));
    if (form.name == "word")
        for (std::size_t i = 0; i < form.words; ++i)
            words.push_back(static_cast<std::uint16_t>((number >> (14 * i)) & 0x3FFF));
    if (form.name == "ascii-retlw") {
        char digits[32];
        std::snprintf(digits, sizeof digits, form.base == 16 ? "%llX" : "%llu",
                      static_cast<unsigned long long>(number));
        const std::string text = std::string(form.words - std::string(digits).size(), '0') + digits;
        for (const char digit : text)
            words.push_back(static_cast<std::uint16_t>(0x3400 | static_cast<unsigned char>(digit)));
    }
    return words;
}

std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// What the words hold in the file: RETLW 0 for the RETLW forms, 0x3FFF for word.
std::uint16_t Placeholder(const Form& form)
{
    return form.name == "word" ? 0x3FFF : 0x3400;
}

// The sample image with the form's placeholders at 0x1E00 on, before its end record.
std::string ReservedImage(const Form& form)
{
    const std::uint16_t placeholder = Placeholder(form);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < form.words; ++i)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(placeholder & 0xFF),
                                   static_cast<std::uint8_t>(placeholder >> 8)});
    const std::string sample = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 40});
    const std::size_t end = sample.rfind(":00000001FF");
    return sample.substr(0, end) + test_support::Record(2 * TableWord, 0x00, bytes) + "\r\n" +
           sample.substr(end);
}

std::vector<std::string> FormArguments(const Form& form)
{
    std::vector<std::string> args = {"--serial", Hex4(TableWord),  "--serial-format",
                                     form.name,  "--serial-words", std::to_string(form.words)};
    if (form.name == "ascii-retlw")
        args.insert(args.end(), {"--serial-base", std::to_string(form.base)});
    return args;
}

struct BoardCase {
    const char* name;
    Form form;
    std::uint64_t number;
};

void PrintTo(const BoardCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoardWords : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardWords, CheckPrintsThoseOfTheModelAndWriteImageWritesThem)
{
    const BoardCase& c = GetParam();
    TempFolder folder;
    const std::string image = ReservedImage(c.form);
    const std::string hex = folder.Write("image.hex", image);
    const std::vector<std::uint16_t> words = ModelWords(c.number, c.form);
    std::string listing;
    for (std::size_t i = 0; i < words.size(); ++i)
        listing += (i == 0 ? "" : ", ") + Hex4(TableWord + static_cast<unsigned>(i)) + " = " + Hex4(words[i]);
    const std::string receives = hex + ": board " + std::to_string(c.number) + " receives " + listing + "\n";

    std::vector<std::string> check = {"--check", "--serial-number", std::to_string(c.number)};
    const std::vector<std::string> form = FormArguments(c.form);
    check.insert(check.end(), form.begin(), form.end());
    check.push_back(hex);
    const FinishedRun checked = RunToEnd(folder.Path(), "", check, {}, StepLimit);
    EXPECT_EQ(checked.code, 0) << checked.output << checked.status;
    EXPECT_NE(checked.output.find(receives), std::string::npos) << checked.output;

    // The image as a board receives it: the file's every line, but for the record of
    // the table, whose words are the board's.
    const std::string out = folder.Write("board.hex", "an older image\n");
    std::vector<std::string> write = {"--serial-number", std::to_string(c.number), "--write-image", out};
    write.insert(write.end(), form.begin(), form.end());
    write.push_back(hex);
    const FinishedRun written = RunToEnd(folder.Path(), "", write, {}, StepLimit);
    ASSERT_EQ(written.code, 0) << written.status;
    EXPECT_EQ(written.output,
              receives + out + ": written: the image board " + std::to_string(c.number) + " receives\n");
    const std::string text = ReadWholeFile(out);
    const bootsim::HexContents read = bootsim::ReadIntelHex(text);
    ASSERT_TRUE(read.ok()) << read.error;
    std::map<std::uint16_t, std::uint16_t> expected = bootsim::ProgramWords(bootsim::ReadIntelHex(image));
    for (std::size_t i = 0; i < words.size(); ++i)
        expected[static_cast<std::uint16_t>(TableWord + i)] = words[i];
    EXPECT_EQ(bootsim::ProgramWords(read), expected);
    const std::vector<std::string> in = Lines(image);
    const std::vector<std::string> got = Lines(text);
    ASSERT_EQ(got.size(), in.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < in.size(); ++i)
        changed += got[i] == in[i] ? 0 : 1;
    const bool asInTheFile = words == std::vector<std::uint16_t>(words.size(), Placeholder(c.form));
    EXPECT_EQ(changed, asInTheFile ? 0U : 1U);
    EXPECT_FALSE(std::filesystem::exists(out + ".new"));
}

INSTANTIATE_TEST_SUITE_P(Forms, BoardWords,
                         ::testing::Values(BoardCase{"Retlw1000", {"retlw"}, 1000},
                                           BoardCase{"RetlwZero", {"retlw"}, 0},
                                           BoardCase{"RetlwLargestOfTwoWords", {"retlw", 2}, 65535},
                                           BoardCase{"RetlwEightWords", {"retlw", 8}, 0x0123456789ABCDEFULL},
                                           BoardCase{"Word1000", {"word"}, 1000},
                                           BoardCase{"WordPastOneWord", {"word", 2}, 20000},
                                           BoardCase{"AsciiDecimal", {"ascii-retlw", 6}, 1000},
                                           BoardCase{"AsciiHex", {"ascii-retlw", 4, 16}, 0xBEEF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardWordsCheck, ANumberPastItsWordsIsAnError)
{
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", ReservedImage({"retlw", 2}));
    std::vector<std::string> args = {"--check", "--serial-number", "65536"};
    const std::vector<std::string> form = FormArguments({"retlw", 2});
    args.insert(args.end(), form.begin(), form.end());
    args.push_back(hex);
    const FinishedRun checked = RunToEnd(folder.Path(), "", args, {}, StepLimit);
    EXPECT_EQ(checked.code, 4) << checked.output;
    EXPECT_NE(checked.output.find(hex +
                                  ": error: serial number 65536 does not fit in 2 words as retlw (at most "
                                  "65535)\n"),
              std::string::npos)
        << checked.output;
}

// The serial file's next number, peeked: the image holds it, the file still does,
// and the station's next board takes it and receives that very image.
TEST(WriteImage, OfTheSerialFilesNextNumberIsWhatTheNextBoardReceives)
{
    TempFolder folder;
    const Form retlw{"retlw"};
    const std::string image = ReservedImage(retlw);
    const std::string hex = folder.Write("image.hex", image);
    const std::string serialFile = folder.Write("next.txt", "1000\n");
    const std::string out = folder.File("board.hex");
    std::vector<std::string> write = {"--serial-file", serialFile, "--write-image", out};
    const std::vector<std::string> form = FormArguments(retlw);
    write.insert(write.end(), form.begin(), form.end());
    write.push_back(hex);
    const FinishedRun written = RunToEnd(folder.Path(), "", write, {}, StepLimit);
    ASSERT_EQ(written.code, 0) << written.status;
    EXPECT_NE(written.output.find(out + ": written: the image board 1000 receives (the next number of " +
                                  serialFile + ", not taken)\n"),
              std::string::npos)
        << written.output;
    EXPECT_EQ(ReadWholeFile(serialFile), "1000\n");

    const std::string link = folder.File("board");
    bootsim::BoardLine line(bootsim::BoardLineOptions{.boards = 1, .link = link});
    line.Start();
    std::vector<std::string> run = {"-p", link, "--serial-file", serialFile};
    run.insert(run.end(), form.begin(), form.end());
    run.push_back(hex);
    const FinishedRun download = RunToEnd(folder.Path(), "", run, {}, StepLimit);
    ASSERT_EQ(download.code, 0) << download.status;
    EXPECT_NE(download.status.find("Serial number 1000."), std::string::npos) << download.status;
    ASSERT_TRUE(line.WaitForBoards(1, StepLimit));
    const bootsim::ImageComparison comparison = bootsim::CompareImage(
        line.Boards().at(0).image, bootsim::ProgramWords(bootsim::ReadIntelHex(ReadWholeFile(out))));
    EXPECT_TRUE(comparison.Matches()) << "first difference at word " << comparison.difference->address;
    EXPECT_EQ(ReadWholeFile(serialFile), "1001\n");
}

// What --write-image refuses: each refusal names why, writes nothing, and leaves the
// HEX file and the serial file as they were.
struct ImageRefusal {
    const char* name;
    std::string hexName;
    std::string hexText;            // empty: the reserved sample image
    std::vector<std::string> args;  // DIR for the test's folder; the HEX file follows
    std::function<void(const TempFolder&)> arrange;
    int code;
    std::string text;  // on standard error, with DIR
};

void PrintTo(const ImageRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class WriteImageRefusal : public ::testing::TestWithParam<ImageRefusal> {};

std::string InFolder(std::string text, const TempFolder& folder)
{
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, folder.Path().string());
    return text;
}

TEST_P(WriteImageRefusal, WritesNothing)
{
    const ImageRefusal& c = GetParam();
    TempFolder folder;
    const std::string hexText = c.hexText.empty() ? ReservedImage({"retlw"}) : c.hexText;
    const std::string hex = folder.Write(c.hexName, hexText);
    folder.Write("next.txt", "1000\n");
    c.arrange(folder);
    std::vector<std::string> args = FormArguments({"retlw"});
    for (const std::string& arg : c.args)
        args.push_back(InFolder(arg, folder));
    args.push_back(hex);
    const auto before = std::filesystem::directory_iterator(folder.Path());
    std::set<std::string> names;
    for (const auto& entry : before)
        names.insert(entry.path().filename().string());
    const FinishedRun run = RunToEnd(folder.Path(), "", args, {}, StepLimit);
    EXPECT_EQ(run.code, c.code) << run.status;
    EXPECT_NE(run.status.find(InFolder(c.text, folder)), std::string::npos) << run.status;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadWholeFile(hex), hexText);
    EXPECT_EQ(ReadWholeFile(folder.File("next.txt")), "1000\n");
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        after.insert(entry.path().filename().string());
    after.erase("next.txt.lock");  // a look under the lock makes it once, as a station does
    after.erase("downloader-cli");
    names.erase("downloader-cli");
    EXPECT_EQ(after, names);
}

const auto Nothing = [](const TempFolder&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteImageRefusal,
    ::testing::Values(
        ImageRefusal{"OverTheHexFile",
                     "image.hex",
                     "",
                     {"--serial-number", "5", "--write-image", "DIR/image.hex"},
                     Nothing,
                     2,
                     "downloader-cli: the image DIR/image.hex is the HEX file: choose another path\n"},
        ImageRefusal{"OverTheHexFileThroughALink",
                     "image.hex",
                     "",
                     {"--serial-number", "5", "--write-image", "DIR/link.hex"},
                     [](const TempFolder& folder) {
                         std::filesystem::create_symlink(folder.File("image.hex"), folder.File("link.hex"));
                     },
                     2,
                     "downloader-cli: the image DIR/link.hex is the HEX file: choose another path\n"},
        // The image is written beside itself first, to OUT.new.
        ImageRefusal{"ItsNewFileOverTheHexFile",
                     "board.hex.new",
                     "",
                     {"--serial-number", "5", "--write-image", "DIR/board.hex"},
                     Nothing,
                     2,
                     "downloader-cli: the image DIR/board.hex.new is the HEX file: choose another path\n"},
        ImageRefusal{"OverTheSerialFile",
                     "image.hex",
                     "",
                     {"--serial-file", "DIR/next.txt", "--write-image", "DIR/next.txt"},
                     Nothing,
                     2,
                     "downloader-cli: the image DIR/next.txt is the serial file DIR/next.txt: choose another "
                     "path\n"},
        ImageRefusal{"NoSerialFile",
                     "image.hex",
                     "",
                     {"--serial-file", "DIR/none.txt", "--write-image", "DIR/board.hex"},
                     Nothing,
                     2,
                     "downloader-cli: the serial file DIR/none.txt does not exist; no image written.\n"},
        ImageRefusal{"NumberPastItsWords",
                     "image.hex",
                     "",
                     {"--serial-number", "4294967296", "--write-image", "DIR/board.hex"},
                     Nothing,
                     4,
                     "downloader-cli: serial number 4294967296 does not fit in 4 words as retlw (at most "
                     "4294967295); no image written.\n"},
        ImageRefusal{
            "WordsOverCode",
            "image.hex",
            test_support::Join({test_support::Record(2 * TableWord, 0x00,
                                                     {0x82, 0x07, 0x00, 0x34, 0x00, 0x34, 0x00, 0x34}),
                                test_support::End}),
            {"--serial-number", "5", "--write-image", "DIR/board.hex"},
            Nothing,
            4,
            "downloader-cli: DIR/image.hex does not reserve the serial number's words 0x1E00-0x1E03 (4 "
            "words, retlw): word 0x1E00 holds 0x0782, not a RETLW placeholder (0x34kk), in the record "
            "at line 1; no image written.\n"},
        ImageRefusal{"ADamagedFile",
                     "image.hex",
                     test_support::Join({test_support::Changed(test_support::Record(2 * TableWord, 0x00,
                                                                                    {0x00, 0x34, 0x00, 0x34,
                                                                                     0x00, 0x34, 0x00, 0x34}),
                                                               25, '0'),
                                         test_support::End}),
                     {"--serial-number", "5", "--write-image", "DIR/board.hex"},
                     Nothing,
                     4,
                     "DIR/image.hex: refused: the file looks damaged"},
        ImageRefusal{
            "InAFolderThatIsNotThere",
            "image.hex",
            "",
            {"--serial-number", "5", "--write-image", "DIR/none/board.hex"},
            Nothing,
            2,
            "downloader-cli: cannot write the image DIR/none/board.hex: No such file or directory.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
