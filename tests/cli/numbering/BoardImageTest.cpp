// The image a board receives, as --write-image writes it: the lines a download reads
// up to its end record, the board's words patched in, and the file put in place whole.
#include "cli/numbering/BoardImage.h"

#include "tests/support/HexRecords.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {
namespace {

using test_support::Record;
using test_support::TempFolder;

// Word 0x0100 (bytes 0x0200 and 0x0201) takes 0x34E8 on the board.
const download::ImagePatch Patch{{{0x0100, 0x34E8}}};
const std::string Code = Record(0x0000, 0x00, {0x8A, 0x01, 0x00, 0x28});
const std::string Table = Record(0x0200, 0x00, {0x00, 0x34, 0x00, 0x34});
const std::string Patched = Record(0x0200, 0x00, {0xE8, 0x34, 0x00, 0x34});
const std::string Extended = Record(0x0000, 0x04, {0x00, 0x00});
const std::string End = test_support::End;

struct ImageCase {
    const char* name;
    std::string file;     // LF lines
    std::string image;    // CR LF lines
    std::string problem;  // empty: the image is made
};

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Image : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Image, IsTheLinesADownloadSends)
{
    TempFolder folder;
    const BoardImage image = MakeBoardImage(folder.Write("image.hex", GetParam().file), Patch);
    EXPECT_EQ(image.problem, GetParam().problem);
    EXPECT_EQ(image.text, GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Image,
    ::testing::Values(
        ImageCase{"EveryLineWithTheTablePatched", Extended + "\n" + Code + "\n" + Table + "\n" + End + "\n",
                  Extended + "\r\n" + Code + "\r\n" + Patched + "\r\n" + End + "\r\n", ""},
        // A download never reads past its end record.
        ImageCase{"NothingAfterTheEndRecord", Table + "\n" + End + "\n" + Code + "\n",
                  Patched + "\r\n" + End + "\r\n", ""},
        // The download's end command ends the image all the same.
        ImageCase{"AnEndRecordWhereTheFileHasNone", Table + "\n", Patched + "\r\n" + End + "\r\n", ""},
        ImageCase{"ALineADownloadStopsAt", Table + "\ngarbage\n" + End + "\n", "",
                  "a download stops at line 2 with \"Hex file ERROR.\""},
        ImageCase{"AWordInNoRecord", Code + "\n" + End + "\n", "",
                  "the file changed while it was read: the board's words are not all in its data records"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFile, ReplacesWhatWasThereWhole)
{
    TempFolder folder;
    const std::string path = folder.Write("board.hex", "an older image\n");
    ASSERT_EQ(WriteBoardImage(path, "new\r\n"), "");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(BoardImageNewPath(path)));
    EXPECT_NE(WriteBoardImage(folder.File("none/board.hex"), "new\r\n"), "");
    EXPECT_FALSE(std::filesystem::exists(folder.File("none")));
}

}  // namespace
}  // namespace cli
