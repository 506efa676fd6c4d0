// Reading HEX files line by line as bytes, and the error texts of a file that fails.
// The lines are read through the reader exactly as a run's passes read them.
#include "download/HexLineReader.h"
#include "download/RunError.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace download {
namespace {

using test_support::TempFolder;

using Lines = std::vector<std::pair<std::string, std::uint64_t>>;  // kept text, whole length

Lines ReadAll(HexLineReader& reader)
{
    Lines lines;
    reader.Open();
    std::string line;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        lines.emplace_back(line, reader.LineLength());
    }
    return lines;
}

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::uint64_t> lengths{};  // of lines longer than they are kept; none: each line's size

    Lines Expected() const
    {
        Lines expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            expected.emplace_back(lines[i], lengths.empty() ? lines[i].size() : lengths[i]);
        return expected;
    }
};

void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineReading : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReading, GivesTheseLines)
{
    TempFolder folder;
    HexLineReader reader(folder.Write("file.hex", GetParam().bytes));
    EXPECT_EQ(ReadAll(reader), GetParam().Expected());
    // The second pass opens the file anew and reads the same lines.
    EXPECT_EQ(ReadAll(reader), GetParam().Expected());
}

const std::size_t Block = HexLineReader::BlockSize;
const std::size_t Kept = HexLineReader::KeptCharacters;

INSTANTIATE_TEST_SUITE_P(
    Files, LineReading,
    ::testing::Values(
        LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}}, LinesCase{"Lf", "a\nb\n", {"a", "b"}},
        LinesCase{"LoneCrDropped", "a\rb\nc\n", {"ab", "c"}},
        LinesCase{"CrAloneNeverEndsALine", ":1\r:2\r:3", {":1:2:3"}},
        LinesCase{"NoFinalBreak", "a\nb", {"a", "b"}}, LinesCase{"FinalBreakAddsNoLine", "a\n", {"a"}},
        LinesCase{"BlankLinesAreLines", "a\n\n\r\nb\n", {"a", "", "", "b"}},
        LinesCase{"OnlyABreak", "\n", {""}}, LinesCase{"EmptyFile", "", {}},
        LinesCase{"EofMarkAtLineStartEndsFile",
                  "a\n\x1A"
                  "b\nc\n",
                  {"a"}},
        LinesCase{"EofMarkAsFirstByte", "\x1A:00000001FF\n", {}},
        LinesCase{"EofMarkInsideLineIsKept",
                  "a\x1A"
                  "b\nc\n",
                  {"a\x1A"
                   "b",
                   "c"}},
        LinesCase{"ByteOrderMarkIsPartOfFirstLine", "\xEF\xBB\xBF:00\n", {"\xEF\xBB\xBF:00"}},
        LinesCase{
            "BytesAboveAsciiUnchanged", std::string("\xFF\x80\x00z\n", 5), {std::string("\xFF\x80\x00z", 4)}},
        LinesCase{"LineLongerThan255", std::string(300, 'x') + "\ny", {std::string(300, 'x'), "y"}},
        LinesCase{"LineAsLongAsKept", std::string(Kept, 'x') + "\ny", {std::string(Kept, 'x'), "y"}},
        LinesCase{"LineLongerThanKeptKeepsItsStart",
                  std::string(Kept, 'a') + "bc\ny",
                  {std::string(Kept, 'a'), "y"},
                  {Kept + 2, 1}},
        LinesCase{"CrPastKeptIsNotCounted",
                  std::string(Kept, 'a') + "\rb\r\r\n\r\n",
                  {std::string(Kept, 'a'), ""},
                  {Kept + 1, 0}},
        LinesCase{"LineAcrossBlocks",
                  std::string(Block + 900, 'x') + "\ny",
                  {std::string(Kept, 'x'), "y"},
                  {Block + 900, 1}},
        LinesCase{"LineOverManyBlocks",
                  ":" + std::string(5 * Block, '0') + "\r\n:00000001FF\r\n",
                  {":" + std::string(Kept - 1, '0'), ":00000001FF"},
                  {5 * Block + 1, 11}},
        LinesCase{"CrLfAcrossBlocks",
                  std::string(Block - 1, 'x') + "\r\ny",
                  {std::string(Kept, 'x'), "y"},
                  {Block - 1, 1}},
        LinesCase{"LfFirstInSecondBlock",
                  std::string(Block, 'x') + "\ny",
                  {std::string(Kept, 'x'), "y"},
                  {Block, 1}},
        LinesCase{"EofMarkAtLineStartOfSecondBlock",
                  std::string(Block - 1, 'x') + "\n\x1Az",
                  {std::string(Kept, 'x')},
                  {Block - 1}},
        LinesCase{"EofMarkFirstInSecondBlockInsideLine",
                  std::string(Block, 'x') + "\x1A"
                                            "z\ny",
                  {std::string(Kept, 'x'), "y"},
                  {Block + 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string OpenError(const std::string& path)
{
    HexLineReader reader(path);
    try {
        reader.Open();
        while (!reader.AtEnd()) {
            std::string line;
            reader.ReadLine(line);
        }
    } catch (const RunError& error) {
        EXPECT_FALSE(reader.IsOpen());
        return error.what();
    }
    return "no error";
}

TEST(LineReaderErrors, MissingFile)
{
    TempFolder folder;
    EXPECT_EQ(OpenError(folder.File("none.hex")), "File not found");
}

TEST(LineReaderErrors, MissingFolder)
{
    TempFolder folder;
    EXPECT_EQ(OpenError(folder.File("gone/file.hex")), "Invalid filename");
}

TEST(LineReaderErrors, FileUsedAsFolder)
{
    TempFolder folder;
    folder.Write("file.hex", ":00000001FF\n");
    EXPECT_EQ(OpenError(folder.File("file.hex/x.hex")), "Invalid filename");
}

TEST(LineReaderErrors, FolderGivenAsFile)
{
    TempFolder folder;
    EXPECT_EQ(OpenError(folder.File("")), "File access denied");
}

TEST(LineReaderErrors, UnreadableFile)
{
    if (::geteuid() == 0) {
        // Root reads any file whatever its mode; the refusal's text is checked alone.
        EXPECT_EQ(FileErrorText(EACCES, "/x/file.hex"), "File access denied");
        return;
    }
    TempFolder folder;
    const std::string path = folder.Write("file.hex", ":00000001FF\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(OpenError(path), "File access denied");
}

TEST(LineReaderErrors, ReadFailureGivesTheErrorNumber)
{
    // Reading a process's memory at address 0 fails with EIO after a good open.
    EXPECT_EQ(OpenError("/proc/self/mem"), "I/O error 5");
}

TEST(LineReaderErrors, TooManyOpenFiles)
{
    TempFolder folder;
    const std::string path = folder.Write("file.hex", ":00000001FF\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Nothing but the open runs while no descriptor is free: the sanitizers' own
    // checks need one, so the limit is put back before the error is looked at.
    std::string text = "no error";
    bool leftOpen = false;
    {
        HexLineReader reader(path);
        try {
            reader.Open();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        } catch (const RunError& error) {
            ::setrlimit(RLIMIT_NOFILE, &saved);
            text = error.what();
            leftOpen = reader.IsOpen();
        }
    }
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(text, "Too many open files");
}

}  // namespace
}  // namespace download
