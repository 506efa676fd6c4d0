// downloader-cli's command line: the forms each option takes, the errors of a bad
// line, the arguments handed to a child, and the child's report line.
#include "cli/common/CommandLine.h"
#include "cli/ports/LoaderSettings.h"
#include "cli/run/RunReport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(CommandLine&)> expect;  // applied to a default line: the result wanted
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

bool operator==(const CommandLine& a, const CommandLine& b)
{
    return a.ports == b.ports && a.searchTimeout == b.searchTimeout && a.noReset == b.noReset &&
           a.quiet == b.quiet && a.help == b.help && a.version == b.version &&
           a.childReport == b.childReport && a.hexPath == b.hexPath && a.listPorts == b.listPorts &&
           a.waitPort == b.waitPort;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesThisLine)
{
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(GetParam().args, line), "");
    CommandLine expected;
    GetParam().expect(expected);
    EXPECT_TRUE(line == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Parse,
    ::testing::Values(
        ParseCase{"FileAlone", {"a.hex"}, [](CommandLine& l) { l.hexPath = "a.hex"; }},
        ParseCase{"ShortPortSeparate",
                  {"-p", "COM2", "a.hex"},
                  [](CommandLine& l) {
                      l.ports = {"COM2"};
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"ShortPortAttached",
                  {"-pCOM2", "a.hex"},
                  [](CommandLine& l) {
                      l.ports = {"COM2"};
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"LongPortWithEquals",
                  {"a.hex", "--port=/dev/ttyUSB0"},
                  [](CommandLine& l) {
                      l.ports = {"/dev/ttyUSB0"};
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"SeveralPortsInOrder",
                  {"-p", "COM2", "--port", "COM1", "-pCOM3", "a.hex"},
                  [](CommandLine& l) {
                      l.ports = {"COM2", "COM1", "COM3"};
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"GroupedFlagsEndingInPort",
                  {"-qp", "COM4", "a.hex"},
                  [](CommandLine& l) {
                      l.quiet = true;
                      l.ports = {"COM4"};
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"SearchTimeoutBothForms",
                  {"--search-timeout", "5", "--search-timeout=0", "a.hex"},
                  [](CommandLine& l) {
                      l.searchTimeout = 0s;
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"Flags",
                  {"--no-reset", "--quiet", "a.hex"},
                  [](CommandLine& l) {
                      l.noReset = l.quiet = true;
                      l.hexPath = "a.hex";
                  }},
        ParseCase{
            "FileThatLooksLikeAnOption", {"--", "-odd.hex"}, [](CommandLine& l) { l.hexPath = "-odd.hex"; }},
        ParseCase{"HelpNeedsNoFile", {"--help"}, [](CommandLine& l) { l.help = true; }},
        ParseCase{"VersionNeedsNoFile", {"-V"}, [](CommandLine& l) { l.version = true; }},
        ParseCase{"ListPortsNeedsNoFile", {"--list-ports"}, [](CommandLine& l) { l.listPorts = true; }},
        ParseCase{"WaitPortSeparate",
                  {"--wait-port", "30", "a.hex"},
                  [](CommandLine& l) {
                      l.waitPort = 30s;
                      l.hexPath = "a.hex";
                  }},
        ParseCase{"WaitPortAttachedZero",
                  {"a.hex", "--wait-port=0"},
                  [](CommandLine& l) {
                      l.waitPort = 0s;
                      l.hexPath = "a.hex";
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class Reject : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Reject, WithThisText)
{
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(GetParam().args, line), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Reject,
    ::testing::Values(
        ErrorCase{"NoFile", {"-p", "COM1"}, "no HEX file given"},
        ErrorCase{"TwoFiles", {"a.hex", "b.hex"}, "one HEX file only, got also 'b.hex'"},
        ErrorCase{"UnknownLong", {"--speed", "a.hex"}, "unknown option '--speed'"},
        ErrorCase{"UnknownShort", {"-x", "a.hex"}, "unknown option '-x'"},
        ErrorCase{"PortWithoutValue", {"a.hex", "-p"}, "option '-p' needs a value"},
        ErrorCase{"LongPortWithoutValue", {"a.hex", "--port"}, "option '--port' needs a value"},
        ErrorCase{"EmptyPort", {"--port=", "a.hex"}, "an empty port name"},
        ErrorCase{"SamePortTwice", {"-p", "COM1", "-p", "COM1", "a.hex"}, "port 'COM1' given twice"},
        ErrorCase{"SamePortTwiceWithALineBreak",
                  {"-p", "COM1\nok", "-p", "COM1\nok", "a.hex"},
                  "port '\"COM1\\x0aok\"' given twice"},
        ErrorCase{"SecondFileWithATerminalEscape",
                  {"a.hex", "b\x1b[2J.hex"},
                  "one HEX file only, got also '\"b\\x1b[2J.hex\"'"},
        ErrorCase{"FlagWithValue", {"--quiet=yes", "a.hex"}, "option '--quiet' takes no value"},
        ErrorCase{"NegativeTimeout",
                  {"--search-timeout", "-1", "a.hex"},
                  "search timeout '-1' is not a whole number of seconds from 0 to 31622400"},
        ErrorCase{"FractionalTimeout",
                  {"--search-timeout=1.5", "a.hex"},
                  "search timeout '1.5' is not a whole number of seconds from 0 to 31622400"},
        ErrorCase{"TimeoutBeyondAYear",
                  {"--search-timeout", "99999999999", "a.hex"},
                  "search timeout '99999999999' is not a whole number of seconds from 0 to 31622400"},
        ErrorCase{"WaitPortWithoutValue", {"a.hex", "--wait-port"}, "option '--wait-port' needs a value"},
        ErrorCase{"WaitPortNotANumber",
                  {"--wait-port=soon", "a.hex"},
                  "port wait 'soon' is not a whole number of seconds from 0 to 31622400"},
        ErrorCase{"ListPortsWithValue", {"--list-ports=all"}, "option '--list-ports' takes no value"},
        ErrorCase{
            "SerialPastProgramMemory",
            {"--serial", "0x4000", "--serial-file", "n", "a.hex"},
            "serial word '0x4000' is not a program memory word address (0 to 0x1FFF; 0x for hex digits)"},
        // The HEX file's addresses are bytes, twice the word's.
        ErrorCase{
            "SerialAtATablesByteAddress",
            {"--serial", "0x3C00", "--serial-file", "n", "a.hex"},
            "serial word '0x3C00' is past program memory (0 to 0x1FFF); as a byte address in the HEX file "
            "it is word 0x1E00"},
        ErrorCase{
            "SerialAtTheFirstByteAddressPastTheWords",
            {"--serial", "0x2000", "--serial-file", "n", "a.hex"},
            "serial word '0x2000' is past program memory (0 to 0x1FFF); as a byte address in the HEX file "
            "it is word 0x1000"},
        ErrorCase{
            "SerialAtAByteAddressInDecimal",
            {"--check", "--serial", "15360", "a.hex"},
            "serial word '15360' is past program memory (0 to 0x1FFF); as a byte address in the HEX file "
            "it is word 0x1E00"},
        ErrorCase{
            "SerialAtAnOddByteAddress",
            {"--serial", "0x3FFF", "--serial-file", "n", "a.hex"},
            "serial word '0x3FFF' is past program memory (0 to 0x1FFF); as a byte address in the HEX file "
            "it is the high byte of word 0x1FFF"},
        ErrorCase{"SerialNotANumber",
                  {"--serial", "1F00", "--serial-file", "n", "a.hex"},
                  "serial word '1F00' is not a program memory word address (0 to 0x1FFF; 0x for hex digits)"},
        ErrorCase{"SerialWordsReachPastProgramMemory",
                  {"--serial", "0x1FFE", "--serial-file", "n", "a.hex"},
                  "serial words 0x1FFE-0x2001 reach past program memory (0x1FFF)"},
        ErrorCase{"SerialWithoutItsFile",
                  {"--serial", "0x100", "a.hex"},
                  "--serial needs --serial-file, the file that holds the next number"},
        ErrorCase{
            "SerialFileWithoutSerial", {"--serial-file", "n", "a.hex"}, "--serial-file needs --serial WORD"},
        ErrorCase{"SerialFormatWithoutSerial",
                  {"--serial-format", "word", "a.hex"},
                  "--serial-format needs --serial WORD"},
        ErrorCase{"SerialStartWithoutItsFile",
                  {"--serial-start", "1", "a.hex"},
                  "--serial-start needs --serial-file"},
        ErrorCase{"UnknownSerialFormat",
                  {"--serial", "0x100", "--serial-format", "bcd", "--serial-file", "n", "a.hex"},
                  "serial format 'bcd' is not retlw, word or ascii-retlw"},
        ErrorCase{"NoSerialWords",
                  {"--serial", "0x100", "--serial-words", "0", "--serial-file", "n", "a.hex"},
                  "serial words '0' is not a count from 1 to 32"},
        ErrorCase{"TooManySerialWords",
                  {"--serial", "0x100", "--serial-words", "33", "--serial-file", "n", "a.hex"},
                  "serial words '33' is not a count from 1 to 32"},
        ErrorCase{"SerialBaseNotTenOrSixteen",
                  {"--serial", "0x100", "--serial-format", "ascii-retlw", "--serial-base", "8",
                   "--serial-file", "n", "a.hex"},
                  "serial base '8' is not 10 or 16"},
        ErrorCase{"SerialBaseForBinaryWords",
                  {"--serial", "0x100", "--serial-base", "16", "--serial-file", "n", "a.hex"},
                  "--serial-base is for --serial-format ascii-retlw"},
        ErrorCase{"SerialStartNotANumber",
                  {"--serial", "0x100", "--serial-file", "n", "--serial-start", "-5", "a.hex"},
                  "serial start '-5' is not a decimal number from 0 to 18446744073709551614"},
        ErrorCase{
            "SerialStartLeavesNoNext",
            {"--serial", "0x100", "--serial-file", "n", "--serial-start", "18446744073709551615", "a.hex"},
            "serial start '18446744073709551615' leaves no number after it"},
        ErrorCase{"SerialFileEmptyName",
                  {"--serial", "0x100", "--serial-file=", "a.hex"},
                  "the serial file needs a file name"},
        ErrorCase{"CheckWithASerialFile",
                  {"--check", "--serial", "0x100", "--serial-file", "n", "a.hex"},
                  "--check reads files only: it takes no --serial-file"},
        ErrorCase{"UnknownSerialOption", {"--serial-size", "5", "a.hex"}, "unknown option '--serial-size'"},
        ErrorCase{"SerialNumberWithoutSerial",
                  {"--check", "--serial-number", "5", "a.hex"},
                  "--serial-number needs --serial WORD"},
        ErrorCase{"SerialNumberInARun",
                  {"--serial", "0x100", "--serial-file", "n", "--serial-number", "5", "a.hex"},
                  "--serial-number is for --check and --write-image: a run takes each board's number from "
                  "--serial-file"},
        ErrorCase{"SerialNumberInAStationWithoutAFile",
                  {"--repeat", "--serial", "0x100", "--serial-number", "5", "a.hex"},
                  "--serial-number is for --check and --write-image: a run takes each board's number from "
                  "--serial-file"},
        ErrorCase{"SerialNumberNotDecimal",
                  {"--check", "--serial", "0x100", "--serial-number", "0x10", "a.hex"},
                  "serial number '0x10' is not a decimal number from 0 to 18446744073709551615"},
        ErrorCase{"SerialNumberWithoutAValue",
                  {"--check", "--serial", "0x100", "a.hex", "--serial-number"},
                  "option '--serial-number' needs a value"},
        ErrorCase{
            "WriteImageWithoutSerial",
            {"--write-image", "out.hex", "a.hex"},
            "--write-image needs --serial WORD and the board's number: --serial-number N or --serial-file "
            "FILE"},
        ErrorCase{"WriteImageWithoutANumber",
                  {"--serial", "0x100", "--write-image", "out.hex", "a.hex"},
                  "--write-image needs the board's number: --serial-number N or --serial-file FILE"},
        ErrorCase{"WriteImageWithBothNumbers",
                  {"--serial", "0x100", "--serial-number", "5", "--serial-file", "n", "--write-image",
                   "out.hex", "a.hex"},
                  "--write-image takes the board's number from --serial-number or --serial-file, not both"},
        ErrorCase{
            "WriteImageMakingTheSerialFile",
            {"--serial", "0x100", "--serial-file", "n", "--serial-start", "1", "--write-image=out.hex",
             "a.hex"},
            "--write-image takes nothing from the serial file and makes none: it takes no --serial-start"},
        ErrorCase{
            "WriteImageWithAPort",
            {"-p", "COM1", "--serial", "0x100", "--serial-number", "5", "--write-image", "out.hex", "a.hex"},
            "--write-image opens no port: it takes no port, no trace, no --repeat and no log"},
        ErrorCase{
            "WriteImageInAStation",
            {"--repeat", "--serial", "0x100", "--serial-file", "n", "--write-image", "out.hex", "a.hex"},
            "--write-image opens no port: it takes no port, no trace, no --repeat and no log"},
        ErrorCase{
            "WriteImageWithCheck",
            {"--check", "--serial", "0x100", "--serial-number", "5", "--write-image", "out.hex", "a.hex"},
            "--write-image and --check are two modes: give one"},
        ErrorCase{"WriteImageEmptyName", {"--write-image=", "a.hex"}, "the image needs a file name"},
        ErrorCase{"WriteImageOfTwoFiles",
                  {"--serial", "0x100", "--serial-number", "5", "--write-image", "out.hex", "a.hex", "b.hex"},
                  "one HEX file only, got also 'b.hex'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The serial layout as given, with its defaults.
TEST(SerialOptions, GiveTheLayout)
{
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"--serial", "0x1F00", "--serial-file", "next.txt", "a.hex"}, line), "");
    ASSERT_TRUE(line.serial);
    EXPECT_EQ(line.serial->firstWord, 0x1F00u);
    EXPECT_EQ(line.serial->format, SerialFormat::Retlw);
    EXPECT_EQ(line.serial->words, 4u);
    EXPECT_EQ(line.serialFile, "next.txt");
    EXPECT_FALSE(line.serialStart);

    CommandLine ascii;
    ASSERT_EQ(ParseCommandLine({"--serial=256", "--serial-format=ascii-retlw", "--serial-words", "8",
                                "--serial-base", "16", "--serial-file=n", "--serial-start", "1000", "a.hex"},
                               ascii),
              "");
    EXPECT_EQ(ascii.serial->firstWord, 256u);
    EXPECT_EQ(ascii.serial->format, SerialFormat::AsciiRetlw);
    EXPECT_EQ(ascii.serial->words, 8u);
    EXPECT_EQ(ascii.serial->base, 16u);
    EXPECT_EQ(ascii.serialStart, 1000u);

    CommandLine check;
    ASSERT_EQ(ParseCommandLine({"--check", "--serial", "0x10", "a.hex", "b.hex"}, check), "");
    EXPECT_EQ(check.serial->firstWord, 0x10u);
    CommandLine none;
    ASSERT_EQ(ParseCommandLine({"a.hex"}, none), "");
    EXPECT_FALSE(none.serial);
    EXPECT_FALSE(none.serialNumber);
    EXPECT_EQ(none.writeImagePath, "");
}

// A dry run names its board, or takes the serial file's next number without a take.
TEST(SerialOptions, GiveTheBoardOfADryRun)
{
    CommandLine check;
    ASSERT_EQ(ParseCommandLine({"--check", "--serial", "0x1E00", "--serial-number", "1000", "a.hex"}, check),
              "");
    EXPECT_EQ(check.serialNumber, 1000u);
    EXPECT_EQ(check.checkFiles, std::vector<std::string>{"a.hex"});

    CommandLine numbered;
    ASSERT_EQ(ParseCommandLine(
                  {"--serial", "0x1E00", "--serial-number=7", "--write-image", "out.hex", "a.hex"}, numbered),
              "");
    EXPECT_EQ(numbered.serialNumber, 7u);
    EXPECT_EQ(numbered.writeImagePath, "out.hex");
    EXPECT_EQ(numbered.hexPath, "a.hex");

    CommandLine next;
    ASSERT_EQ(ParseCommandLine({"--serial", "0x1E00", "--serial-file", "n", "--write-image=out.hex", "a.hex"},
                               next),
              "");
    EXPECT_FALSE(next.serialNumber);
    EXPECT_EQ(next.serialFile, "n");
    EXPECT_EQ(next.writeImagePath, "out.hex");
}

// Every port takes its numbers from the one file; only the parent makes it.
TEST(ChildArguments, CarryTheSerialLayoutAndFileButNotTheStart)
{
    CommandLine parent;
    ASSERT_EQ(ParseCommandLine({"--repeat", "-p", "COM1", "-p", "COM2", "--serial", "0x1F00",
                                "--serial-format", "ascii-retlw", "--serial-words", "6", "--serial-base",
                                "16", "--serial-file", "n.txt", "--serial-start", "7", "a.hex"},
                               parent),
              "");
    CommandLine child;
    ASSERT_EQ(ParseCommandLine(ChildArguments(parent, "COM2"), child), "");
    ASSERT_TRUE(child.serial);
    EXPECT_EQ(child.serial->firstWord, 0x1F00u);
    EXPECT_EQ(child.serial->format, SerialFormat::AsciiRetlw);
    EXPECT_EQ(child.serial->words, 6u);
    EXPECT_EQ(child.serial->base, 16u);
    EXPECT_EQ(child.serialFile, "n.txt");
    EXPECT_FALSE(child.serialStart);
}

TEST(ChildArguments, CarryThePortWaitOnlyWhenGiven)
{
    for (const bool given : {false, true}) {
        CommandLine parent;
        parent.ports = {"COM1", "COM2"};
        parent.hexPath = "a.hex";
        if (given)
            parent.waitPort = 12s;
        CommandLine child;
        ASSERT_EQ(ParseCommandLine(ChildArguments(parent, "COM1"), child), "");
        EXPECT_EQ(child.waitPort, parent.waitPort);
    }
}

TEST(ChildArguments, ParseBackToOnePortWithTheSameChoices)
{
    CommandLine parent;
    ASSERT_EQ(ParseCommandLine(
                  {"-q", "--no-reset", "--search-timeout", "7", "-p", "COM1", "-p", "COM2", "--", "-x.hex"},
                  parent),
              "");
    CommandLine child;
    ASSERT_EQ(ParseCommandLine(ChildArguments(parent, "COM2"), child), "");
    CommandLine expected = parent;
    expected.ports = {"COM2"};
    expected.childReport = true;
    EXPECT_TRUE(child == expected);
}

TEST(ReportLine, ReadsBackWhatItWrote)
{
    const RunReport report{.code = 130, .records = 42, .seconds = 3.25};
    const std::optional<RunReport> back = ParseReportLine(FormatReportLine(report));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->code, 130);
    EXPECT_EQ(back->records, 42u);
    EXPECT_DOUBLE_EQ(back->seconds, 3.25);
}

TEST(ReportLine, OtherTextIsNoReport)
{
    for (const char* text : {"", "Writing.", "downloader-cli-report code=0 records=1",
                             "downloader-cli-report code=x records=1 seconds=1",
                             "downloader-cli-report code=0 records=1 seconds=1 more"})
        EXPECT_FALSE(ParseReportLine(text).has_value()) << text;
}

// The settings of a download: from the file when there is a place for it; without
// one (the program's own path unknown) the defaults, and no run at all without -p.
TEST(SettingsForRun, UnknownPlaceSavesNoPort)
{
    std::ostringstream err;
    const LoaderSettings defaults = SettingsForRun("", err);
    EXPECT_NE(err.str().find("Unable to find the program's own folder; the settings are not saved."),
              std::string::npos);
    EXPECT_FALSE(defaults.portSaved);
    EXPECT_EQ(defaults.ports.DevicePath("COM1"), "/dev/ttyS0");

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "cli-settings-for-run.ini";
    std::ofstream(file, std::ios::binary) << "[Setup]\r\nPort=COM4\r\n";
    std::ostringstream quiet;
    const LoaderSettings saved = SettingsForRun(file.string(), quiet);
    std::filesystem::remove(file);
    EXPECT_TRUE(saved.portSaved);
    EXPECT_EQ(saved.port, "COM4");
    EXPECT_EQ(quiet.str(), "");
}

// What SettingsForRun gave in a child process that ended in time: the port, then the
// text on err. Empty when the child did not end within the limit; it is killed then.
std::optional<std::string> SettingsInAChild(const std::string& path, std::chrono::milliseconds limit)
{
    test_support::ChildLaunch launch;
    launch.output = test_support::Stream::Pipe();
    launch.body = [&path] {
        std::ostringstream err;
        const LoaderSettings found = SettingsForRun(path, err);
        const std::string text = found.port + "\n" + err.str();
        return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    };
    test_support::ChildProcess child(launch);
    test_support::ChildProcess::Finished finished = child.Collect(limit);
    if (finished.code != 0)
        return std::nullopt;
    return finished.output;
}

// The command line takes its settings only from a regular file of at most 1 MiB,
// without blocking on anything else: a FIFO, /dev/zero and a huge file give the
// defaults and one line on err, each within a second; a byte order mark is skipped.
struct SettingsFileCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string port;
    bool oneLine;  // the defaults hold, and err says so in one line
};

void PrintTo(const SettingsFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsFileKind : public ::testing::TestWithParam<SettingsFileCase> {};

TEST_P(SettingsFileKind, IsReadOrGivesTheDefaultsWithinASecond)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "cli-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "Loader.INI").string();
    GetParam().make(path);

    // A second, with room for a machine under load.
    const std::optional<std::string> result = SettingsInAChild(path, 1500ms);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(result.has_value()) << "reading the settings did not end within the limit";
    const std::string line = GetParam().oneLine
                                 ? "downloader-cli: Loader.INI at " + path +
                                       " is not a regular file of at most 1 MiB: the defaults hold\n"
                                 : "";
    EXPECT_EQ(*result, GetParam().port + "\n" + line);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string SavedCom4 = "[Setup]\r\nPort=COM4\r\n";

void SavedFile(const std::string& path)
{
    WriteFile(path, SavedCom4);
}
void MarkedFile(const std::string& path)
{
    WriteFile(path, "\xEF\xBB\xBF" + SavedCom4);
}
void NoFile(const std::string&)
{
}
void LinkToDevZero(const std::string& path)
{
    std::filesystem::create_symlink("/dev/zero", path);
}
void Fifo(const std::string& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}
void FileOfTwoMiB(const std::string& path)
{
    WriteFile(path, SavedCom4 + std::string(2 << 20, '\n'));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsFileKind,
                         ::testing::Values(SettingsFileCase{"RegularFile", SavedFile, "COM4", false},
                                           SettingsFileCase{"ByteOrderMark", MarkedFile, "COM4", false},
                                           SettingsFileCase{"Missing", NoFile, "COM1", false},
                                           SettingsFileCase{"LinkToDevZero", LinkToDevZero, "COM1", true},
                                           SettingsFileCase{"Fifo", Fifo, "COM1", true},
                                           SettingsFileCase{"FileOfTwoMiB", FileOfTwoMiB, "COM1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
