// The Windows file calls under the HEX reader, the settings file and the program's
// paths: the error texts of a HEX file that fails, and a settings save that creates,
// replaces and refuses as on Linux.
#include "download/HexLineReader.h"
#include "download/RunError.h"
#include "settings/AppPaths.h"
#include "settings/IniFile.h"
#include "settings/WholeFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>
// <shellapi.h> uses the types of <windows.h>: it comes after it.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::TempFolder;

std::string Bytes(const std::string& path)
{
    return settings::ReadWholeFile(path).value_or("<unreadable>");
}

std::string OpenError(const std::string& path)
{
    download::HexLineReader reader(path);
    try {
        reader.Open();
    } catch (const download::RunError& error) {
        EXPECT_FALSE(reader.IsOpen());
        return error.what();
    }
    return "no error";
}

TEST(HexFileOnWindows, ErrorTexts)
{
    TempFolder folder;
    const std::string file = folder.Write("file.hex", ":00000001FF\r\n");
    EXPECT_EQ(OpenError(folder.File("none.hex")), "File not found");
    EXPECT_EQ(OpenError(folder.File("gone\\file.hex")), "Invalid filename");
    EXPECT_EQ(OpenError(file + "\\x.hex"), "Invalid filename");
    EXPECT_EQ(OpenError(folder.File("a|b.hex")), "Invalid filename");
    EXPECT_EQ(OpenError(folder.File("")), "File access denied");
    EXPECT_EQ(download::FileErrorText(ERROR_LOCK_VIOLATION, file), "I/O error 33");
}

TEST(HexFileOnWindows, ReadsLinesInBinaryAcrossBlocks)
{
    TempFolder folder;
    const std::string longLine(download::HexLineReader::BlockSize + 10, 'x');
    download::HexLineReader reader(folder.Write("file.hex", "a\r\n" + longLine +
                                                                "\nb\x1A"
                                                                "c\r\n\x1A"
                                                                "rest"));
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass) {
        lines.clear();
        reader.Open();
        std::string line;
        while (!reader.AtEnd()) {
            reader.ReadLine(line);
            lines.push_back(line);
        }
        // A line keeps only the characters a record can use; its length is whole.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"a", longLine.substr(0, download::HexLineReader::KeptCharacters),
                                            "b\x1A"
                                            "c"}));
    }
}

// Others may read the file during a run but not write it: a file that another program
// holds open for writing is refused, and while the run reads it no one may write it.
TEST(HexFileOnWindows, WritersAreShutOutBothWays)
{
    TempFolder folder;
    const std::string path = folder.Write("file.hex", ":00000001FF\r\n");
    const HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenError(path), "File access denied");
    ::CloseHandle(writer);

    download::HexLineReader reader(path);
    reader.Open();
    const HANDLE reader2 = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader2, INVALID_HANDLE_VALUE) << "another reader is welcome";
    ::CloseHandle(reader2);
    const HANDLE lateWriter = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(lateWriter, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (lateWriter != INVALID_HANDLE_VALUE)
        ::CloseHandle(lateWriter);
    reader.Close();
}

TEST(SettingsFileOnWindows, SaveCreatesThenReplacesKeepingEveryOtherLine)
{
    TempFolder folder;
    settings::TIniFile ini(folder.File("Loader.INI"));
    ini.WriteString("Setup", "Port", "COM2");
    EXPECT_EQ(Bytes(ini.FileName()), "[Setup]\r\nPort=COM2\r\n");

    folder.Write("Loader.INI", "; mine\n[Ports]\nCOM1=\\\\.\\COM7\n[setup]\nport = COM2\nOther=1\n");
    ::SetFileAttributesA(ini.FileName().c_str(), FILE_ATTRIBUTE_HIDDEN);
    ini.WriteString("Setup", "Port", "COM3");
    EXPECT_EQ(Bytes(ini.FileName()), "; mine\n[Ports]\nCOM1=\\\\.\\COM7\n[setup]\nPort=COM3\r\nOther=1\n");
    EXPECT_NE(::GetFileAttributesA(ini.FileName().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "the replaced file keeps its attributes";
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Loader.INI"}) << "no temporary file is left";
}

TEST(SettingsFileOnWindows, ReadOnlyFileAndMissingFolderRefuseTheSave)
{
    TempFolder folder;
    const std::string path = folder.Write("Loader.INI", "[Setup]\r\nPort=COM1\r\n");
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    settings::TIniFile readOnly(path);
    try {
        readOnly.WriteString("Setup", "Port", "COM2");
        ADD_FAILURE() << "a read-only file was written";
    } catch (const settings::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(Bytes(path), "[Setup]\r\nPort=COM1\r\n");

    settings::TIniFile nowhere(folder.File("gone\\Loader.INI"));
    EXPECT_THROW(nowhere.WriteString("Setup", "Port", "COM2"), settings::IniWriteError);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Loader.INI"});
}

TEST(ProgramPathsOnWindows, ThisProgramAndItsFolder)
{
    const std::string executable = settings::ExecutablePath();
    EXPECT_EQ(settings::FileNamePart(executable), "win_files_tests.exe");
    EXPECT_TRUE(settings::IsExistingFile(executable));
    const std::string folder = settings::ProgramFolder(executable);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_FALSE(settings::IsExistingFile(folder));
    EXPECT_FALSE(settings::IsExistingFile(""));
}

TEST(ProgramPathsOnWindows, FirstArgumentComesFromTheCommandLineText)
{
    // The system's own splitter agrees with the Windows rules on the plain arguments
    // ctest passes (--gtest_filter=...), and gives none when the test runs alone.
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    ASSERT_NE(words, nullptr);
    std::string expected;
    if (count > 1)
        for (const wchar_t* c = words[1]; *c != L'\0'; ++c)
            expected.push_back(static_cast<char>(*c));
    ::LocalFree(words);
    char* noArguments[] = {nullptr};
    EXPECT_EQ(settings::FirstArgument(0, noArguments), expected) << "argv is not what it reads";
}

}  // namespace
