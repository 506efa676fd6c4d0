// Port names as a process meets them from outside: a line break in a name never
// makes a status line, summary row or trace line of its own; a name of 4 KB keeps
// every summary row whole; a NUL inside a name saved in Loader.INI is refused before
// any device is opened.
#include "CliProcess.h"

#include "cli/common/CommandLine.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto RunLimit = 60s;
const std::string Written = "File Written Correctly.";

std::string SampleHex()
{
    return hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5});
}

std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// No line of `text` is, or begins with, the success message: a run that wrote
// nothing cannot seem to have written.
::testing::AssertionResult NoForgedSuccess(const std::string& text)
{
    for (const std::string& line : Lines(text))
        if (line.rfind(Written, 0) == 0)
            return ::testing::AssertionFailure() << "a line '" << line << "' in:\n" << text;
    return ::testing::AssertionSuccess();
}

struct LineBreakCase {
    const char* name;
    std::vector<std::string> ports;
};

void PrintTo(const LineBreakCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineBreakInAPortName : public ::testing::TestWithParam<LineBreakCase> {};

TEST_P(LineBreakInAPortName, StaysInsideItsLines)
{
    const LineBreakCase& c = GetParam();
    TempFolder folder;
    const std::string tracePath = (folder.Path() / "trace.txt").string();
    std::vector<std::string> args{"--trace", tracePath};
    for (const std::string& port : c.ports)
        args.insert(args.end(), {"-p", port});
    args.push_back(folder.Write("image.hex", SampleHex()));
    CliProcess program(folder.Path(), "", args);
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 3) << program.Status();

    EXPECT_TRUE(NoForgedSuccess(program.Status()));
    EXPECT_TRUE(NoForgedSuccess(program.Output()));
    for (const std::string& port : c.ports) {
        SCOPED_TRACE(port);
        const std::size_t lineBreak = port.find('\n');
        const std::string escaped = port.substr(0, lineBreak) + "\\x0a" + port.substr(lineBreak + 1);
        const std::string quoted = "\"" + escaped + "\"";
        // The port's own line on the failed open names it with the escape.
        EXPECT_TRUE(
            InOrder(program.Status(), {"Open port ERROR.", "Cannot open serial port " + escaped + ": "}));
        const std::string trace = ReadWhole(c.ports.size() == 1 ? tracePath : TracePathFor(tracePath, port));
        EXPECT_TRUE(NoForgedSuccess(trace));
        EXPECT_EQ(trace.rfind("# downloader-cli trace of " + quoted + ": ", 0), 0u) << trace;
        EXPECT_NE(trace.find(" open " + quoted + ": open failed\n"), std::string::npos) << trace;
        if (c.ports.size() > 1) {
            EXPECT_NE(program.Status().find("[" + quoted + "] Open port ERROR.\n"), std::string::npos)
                << program.Status();
            EXPECT_NE(program.Output().find("\n" + quoted + "  port not opened "), std::string::npos)
                << program.Output();
        }
    }
    if (c.ports.size() > 1) {
        EXPECT_EQ(Lines(program.Output()).size(), 1 + c.ports.size()) << program.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LineBreakInAPortName,
                         ::testing::Values(LineBreakCase{"OnePort", {"/dev/cli-test-none\n" + Written}},
                                           LineBreakCase{"TwoPorts",
                                                         {"/dev/cli-test-none-1\n" + Written,
                                                          "/dev/cli-test-none-2\n" + Written}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongPortNames, KeepEverySummaryRowWhole)
{
    TempFolder folder;
    const std::vector<std::string> ports{"/dev/cli-test-" + std::string(4096, 'x') + "-1",
                                         "/dev/cli-test-short"};
    CliProcess program(folder.Path(), "",
                       {"-p", ports[0], "-p", ports[1], folder.Write("image.hex", SampleHex())});
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 3) << program.Status();

    const std::string table = program.Output();
    ASSERT_TRUE(table.ends_with("\n")) << table;
    const std::vector<std::string> rows = Lines(table);
    ASSERT_EQ(rows.size(), 3u) << table;
    const std::size_t width = ports[0].size();
    EXPECT_EQ(rows[0], "port" + std::string(width - 4, ' ') + "  result           records  seconds");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string start =
            ports[i] + std::string(width - ports[i].size(), ' ') + "  port not opened  ";
        EXPECT_EQ(rows[i + 1].rfind(start, 0), 0u) << rows[i + 1].substr(0, 80) << "...";
        EXPECT_EQ(rows[i + 1].size(), rows[0].size());
    }
}

struct NulCase {
    const char* name;
    std::function<std::string(const std::string& device)> ini;  // Loader.INI for the target's device
    std::string refusal;  // the reason line, after the device's escaped name
};

void PrintTo(const NulCase& c, std::ostream* os)
{
    *os << c.name;
}

class NulInASavedName : public ::testing::TestWithParam<NulCase> {};

// The system's open would stop at the NUL and open the device before it: the target
// here, which therefore must hear nothing.
TEST_P(NulInASavedName, IsRefusedBeforeAnyOpen)
{
    const NulCase& c = GetParam();
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string ini = c.ini(target.SlavePath());
    CliProcess program(folder.Path(), ini, {folder.Write("image.hex", SampleHex())});
    const std::optional<int> code = program.Wait(RunLimit);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 3) << program.Status();
    const std::string name = "\"" + target.SlavePath() + "\\x00/dev/ttyUSB9\"";
    EXPECT_TRUE(
        InOrder(program.Status(), {"Open port ERROR.\n", "downloader-cli: the ", name + c.refusal + "\n"}));
    EXPECT_EQ(program.Status().find("Press RESET"), std::string::npos) << program.Status();
    EXPECT_EQ(program.Settings(), ini);
    target.Stop();
    EXPECT_EQ(target.Stats().searches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, NulInASavedName,
                         ::testing::Values(NulCase{"SavedPort",
                                                   [](const std::string& device) {
                                                       return "[Setup]\r\nPort=" + device +
                                                              "\0/dev/ttyUSB9\r\n"s;
                                                   },
                                                   " holds a NUL character."},
                                           NulCase{"MappedDevice",
                                                   [](const std::string& device) {
                                                       return "[Setup]\r\nPort=COM3\r\n[Ports]\r\nCOM3=" +
                                                              device + "\0/dev/ttyUSB9\r\n"s;
                                                   },
                                                   " of COM3 in [Ports] holds a NUL character."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
