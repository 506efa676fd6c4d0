// Reading HEX files line by line as bytes, and the error texts of a file that fails.
// The lines are read through the reader exactly as a run's passes read them.
#include "download/HexLineReader.h"
#include "download/RunError.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace download {
namespace {

using testing::TempFolder;

std::vector<std::string> ReadAll(HexLineReader& reader)
{
    std::vector<std::string> lines;
    reader.Open();
    std::string line;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        lines.push_back(line);
    }
    return lines;
}

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class LineReading : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReading, GivesTheseLines)
{
    TempFolder folder;
    HexLineReader reader(folder.Write("file.hex", GetParam().bytes));
    EXPECT_EQ(ReadAll(reader), GetParam().lines);
    // The second pass opens the file anew and reads the same lines.
    EXPECT_EQ(ReadAll(reader), GetParam().lines);
}

const std::size_t Block = HexLineReader::BlockSize;

INSTANTIATE_TEST_SUITE_P(Files, LineReading, ::testing::Values(
    LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
    LinesCase{"Lf", "a\nb\n", {"a", "b"}},
    LinesCase{"LoneCrDropped", "a\rb\nc\n", {"ab", "c"}},
    LinesCase{"CrAloneNeverEndsALine", ":1\r:2\r:3", {":1:2:3"}},
    LinesCase{"NoFinalBreak", "a\nb", {"a", "b"}},
    LinesCase{"FinalBreakAddsNoLine", "a\n", {"a"}},
    LinesCase{"BlankLinesAreLines", "a\n\n\r\nb\n", {"a", "", "", "b"}},
    LinesCase{"OnlyABreak", "\n", {""}},
    LinesCase{"EmptyFile", "", {}},
    LinesCase{"EofMarkAtLineStartEndsFile", "a\n\x1A" "b\nc\n", {"a"}},
    LinesCase{"EofMarkAsFirstByte", "\x1A:00000001FF\n", {}},
    LinesCase{"EofMarkInsideLineIsKept", "a\x1A" "b\nc\n", {"a\x1A" "b", "c"}},
    LinesCase{"ByteOrderMarkIsPartOfFirstLine", "\xEF\xBB\xBF:00\n", {"\xEF\xBB\xBF:00"}},
    LinesCase{"BytesAboveAsciiUnchanged", std::string("\xFF\x80\x00z\n", 5), {std::string("\xFF\x80\x00z", 4)}},
    LinesCase{"LineLongerThan255", std::string(300, 'x') + "\ny", {std::string(300, 'x'), "y"}},
    LinesCase{"LineAcrossBlocks", std::string(Block + 900, 'x') + "\ny", {std::string(Block + 900, 'x'), "y"}},
    LinesCase{"CrLfAcrossBlocks", std::string(Block - 1, 'x') + "\r\ny", {std::string(Block - 1, 'x'), "y"}},
    LinesCase{"EofMarkAtLineStartOfSecondBlock", std::string(Block - 1, 'x') + "\n\x1Az",
              {std::string(Block - 1, 'x')}},
    LinesCase{"EofMarkFirstInSecondBlockInsideLine", std::string(Block, 'x') + "\x1A" "z\n",
              {std::string(Block, 'x') + "\x1A" "z"}}),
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
    EXPECT_EQ(OpenError(folder.Path("none.hex")), "File not found");
}

TEST(LineReaderErrors, MissingFolder)
{
    TempFolder folder;
    EXPECT_EQ(OpenError(folder.Path("gone/file.hex")), "Invalid filename");
}

TEST(LineReaderErrors, FileUsedAsFolder)
{
    TempFolder folder;
    folder.Write("file.hex", ":00000001FF\n");
    EXPECT_EQ(OpenError(folder.Path("file.hex/x.hex")), "Invalid filename");
}

TEST(LineReaderErrors, FolderGivenAsFile)
{
    TempFolder folder;
    EXPECT_EQ(OpenError(folder.Path("")), "File access denied");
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
