// The Windows start-up rules on every platform: command-line splitting as one table,
// AppDir from the executable's path, and the file-name part shown in the window.
#include "settings/WindowsRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace windows_test {
namespace {

using Arguments = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    Arguments arguments;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArguments)
{
    EXPECT_EQ(settings::SplitCommandLine(GetParam().text), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(
        SplitCase{"ProgramAndFile",
                  R"(C:\dl\downloader.exe C:\hex\a.hex)",
                  {R"(C:\dl\downloader.exe)", R"(C:\hex\a.hex)"}},
        SplitCase{"Empty", "", {}}, SplitCase{"OnlySeparators", " \t\r\n", {}},
        SplitCase{"ControlCodesSeparateAndRunsCountOnce",
                  "a\x01\x02 \x1F\x20"
                  "b\tc",
                  {"a", "b", "c"}},
        SplitCase{"CodesAbove32AreNoSeparators",
                  "a\x7F"
                  "b \xA0"
                  "c",
                  {"a\x7F"
                   "b",
                   "\xA0"
                   "c"}},
        SplitCase{
            "UnquotedBlankSplitsThePath", R"(p C:\My Files\a.hex)", {"p", R"(C:\My)", R"(Files\a.hex)"}},
        SplitCase{"QuotedPathIsWhole", R"(p "C:\My Files\a.hex")", {"p", R"(C:\My Files\a.hex)"}},
        SplitCase{"QuotedPartJoinsItsNeighbours", R"(p C:\"My Files"\a.hex)", {"p", R"(C:\My Files\a.hex)"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "p \"C:\\My Files\\a.hex", {"p", R"(C:\My Files\a.hex)"}},
        SplitCase{"EmptyPairWhereAnArgumentBeginsIsSkipped", R"(p "" a.hex)", {"p", "a.hex"}},
        SplitCase{"SeveralEmptyPairsAreSkipped", R"(p """" "" a.hex)", {"p", "a.hex"}},
        SplitCase{"EmptyPairInsideAnArgumentVanishes", R"(p a""b)", {"p", "ab"}},
        SplitCase{"LoneQuoteBeforeTheEndGivesAnEmptyArgument", "p \"", {"p", ""}},
        SplitCase{"BackslashIsNoEscape", R"(p "C:\dir\" x)", {"p", R"(C:\dir\)", "x"}},
        SplitCase{"BackslashQuoteClosesTheStretch", R"(p a\"b c" d)", {"p", R"(a\b c)", "d"}},
        SplitCase{"TextEndsAtNul", std::string("p a\0b", 5), {"p", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitCommandLine, StepsDoubleByteCharactersWhole)
{
    // 0x81 opens a double-byte character here; its second bytes are a quote and a blank.
    const auto isLead = [](unsigned char c) { return c == 0x81; };
    EXPECT_EQ(settings::SplitCommandLine("p \x81\"x y", isLead), (Arguments{"p", "\x81\"x", "y"}));
    EXPECT_EQ(settings::SplitCommandLine("p \"\x81\" y\" z", isLead), (Arguments{"p", "\x81\" y", "z"}));
    EXPECT_EQ(settings::SplitCommandLine("p \x81 y", isLead), (Arguments{"p", "\x81 y"}));
    // Without the code page's answer the same bytes split as single characters.
    EXPECT_EQ(settings::SplitCommandLine("p \x81 y"), (Arguments{"p", "\x81", "y"}));
}

struct PathCase {
    const char* name;
    const char* path;
    const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppDirTest : public testing::TestWithParam<PathCase> {};

TEST_P(AppDirTest, EndsInOneBackslash)
{
    EXPECT_EQ(settings::WindowsAppDir(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, AppDirTest,
                         testing::Values(PathCase{"Folder", R"(C:\Tools\prog.exe)", R"(C:\Tools\)"},
                                         PathCase{"DriveRoot", R"(C:\prog.exe)", R"(C:\)"},
                                         PathCase{"DeepFolder", R"(D:\a\b c\prog.exe)", R"(D:\a\b c\)"},
                                         PathCase{"NetworkShare", R"(\\server\share\prog.exe)",
                                                  R"(\\server\share\)"},
                                         PathCase{"DriveWithoutBackslash", R"(C:prog.exe)", "C:"},
                                         PathCase{"NoFolder", "prog.exe", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class FileNamePartTest : public testing::TestWithParam<PathCase> {};

TEST_P(FileNamePartTest, FollowsTheLastBackslashOrColon)
{
    EXPECT_EQ(settings::WindowsFileNamePart(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, FileNamePartTest,
                         testing::Values(PathCase{"Backslashes", R"(C:\hex\a.hex)", "a.hex"},
                                         PathCase{"ForwardSlashesAfterADrive", "D:/hex/a.hex", "/hex/a.hex"},
                                         PathCase{"ForwardSlashesOnly", "hex/a.hex", "hex/a.hex"},
                                         PathCase{"FirstPieceOfAnUnquotedPath", R"(C:\My)", "My"},
                                         PathCase{"DriveOnly", "C:", ""}, PathCase{"Bare", "a.hex", "a.hex"},
                                         PathCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace windows_test
