// A HEX file that looks damaged, as a cut copy or a broken transfer leaves it, against
// the command line as a process: refused before the port is touched, each finding
// with its line, or sent with --force as a download always sends it.
#include "CliProcess.h"

#include "tools/bootsim/BoardLine.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <functional>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto RunLimit = 60s;

// The sample as lines: an extended address record, 300 data records (lines 2 to
// 301), the configuration word, EEPROM data and the end record.
std::vector<std::string> SampleLines()
{
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 300});
    std::vector<std::string> lines;
    for (std::size_t begin = 0, end; (end = hex.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(hex.substr(begin, end + 1 - begin));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

struct DamageCase {
    const char* name;
    std::function<std::string(std::vector<std::string>)> damage;  // the file made from the sample's lines
    // After the file's name and a ':', in order: "LINE: error: text", or " error: text"
    // for a finding of the whole file.
    std::vector<std::string> findings;
    // With --force, as a download sends it:
    int forcedCode;
    std::size_t forcedPackets;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, IsRefusedBeforeThePortWithItsLines)
{
    bootsim::Options options;
    options.keepWire = true;
    options.sessionLimit = RunLimit;
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", GetParam().damage(SampleLines()));

    const FinishedRun run = RunToEnd(folder.Path(), "", {"-p", target.SlavePath(), hex}, {}, RunLimit);
    ASSERT_EQ(run.code, 4) << run.status;
    std::vector<std::string> texts;
    for (const std::string& finding : GetParam().findings)
        texts.push_back(hex + ":" + finding);
    texts.push_back(hex + ": refused: the file looks damaged, nothing was sent");
    EXPECT_TRUE(InOrder(run.status, texts)) << run.status;
    EXPECT_EQ(run.status.find("Press RESET"), std::string::npos) << run.status;
    target.Stop();
    EXPECT_TRUE(target.Wire().received.empty()) << "bytes reached the port";
}

TEST_P(DamagedFile, IsSentWithForceAsADownloadSendsIt)
{
    bootsim::Options options;
    options.sessionLimit = RunLimit;
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", GetParam().damage(SampleLines()));

    const FinishedRun run =
        RunToEnd(folder.Path(), "", {"--force", "-p", target.SlavePath(), hex}, {}, RunLimit);
    EXPECT_EQ(run.code, GetParam().forcedCode) << run.status;
    std::vector<std::string> texts;
    for (const std::string& finding : GetParam().findings) {
        std::string warning = finding;
        warning.replace(warning.find("error: "), 7, "warning: ");
        texts.push_back(hex + ":" + warning);
    }
    texts.push_back("sent as it stands (--force)");
    texts.push_back(GetParam().forcedCode == 0 ? "File Written Correctly." : "Write Failed.");
    EXPECT_TRUE(InOrder(run.status, texts)) << run.status;
    target.Stop();
    EXPECT_EQ(target.Stats().packets, GetParam().forcedPackets);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFile,
    ::testing::Values(DamageCase{"EmptyFile",
                                 [](auto) { return std::string(); },
                                 {" error: the file ends without an end record", " error: no data record"},
                                 0,
                                 0},
                      DamageCase{"FirstHalfOnly",
                                 [](auto lines) {
                                     lines.resize(150);
                                     return Joined(lines);
                                 },
                                 {"150: error: the file ends without an end record: a truncated file?"},
                                 0,
                                 149},
                      DamageCase{"LineCutToItsCount",
                                 [](auto lines) {
                                     lines[149] = ":10\r\n";
                                     return Joined(lines);
                                 },
                                 {"150: error: too short to be a record: skipped; a truncated file?"},
                                 0,
                                 299},
                      DamageCase{"BadChecksum",
                                 [](auto lines) {
                                     std::string& line = lines[99];
                                     line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';
                                     return Joined(lines);
                                 },
                                 {"100: error: checksum 0x"},
                                 0,
                                 300},
                      DamageCase{"LineCutInItsData",
                                 [](auto lines) {
                                     lines[149] = lines[149].substr(0, 20) + "\r\n";
                                     return Joined(lines);
                                 },
                                 {"150: error: data record too short for its byte count"},
                                 4,
                                 148},
                      DamageCase{"NoHexDigit",
                                 [](auto lines) {
                                     lines[9][12] = 'G';
                                     return Joined(lines);
                                 },
                                 {"10: error: 'G' at column 13 is no hex digit"},
                                 0,
                                 300},
                      DamageCase{"DataAfterTheEndRecord",
                                 [](auto lines) {
                                     lines.push_back(lines[1]);
                                     return Joined(lines);
                                 },
                                 {"305: error: 1 line after the end record at line 304 is never read"},
                                 0,
                                 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedFileFindings, ShowTenThenTheirCount)
{
    std::vector<std::string> lines = SampleLines();
    for (std::size_t i = 1; i <= 25; ++i) {
        std::string& line = lines[i];
        line[line.size() - 3] = line[line.size() - 3] == '0' ? '1' : '0';
    }
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", Joined(lines));
    const FinishedRun run =
        RunToEnd(folder.Path(), "", {"-p", "/dev/cli-test-never-opened", hex}, {}, RunLimit);
    EXPECT_EQ(run.code, 4);
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = run.status.find(": error: checksum", at)) != std::string::npos; ++at)
        ++errors;
    EXPECT_EQ(errors, 10U) << run.status;
    EXPECT_NE(run.status.find(hex + ":11: error: checksum"), std::string::npos);
    EXPECT_NE(run.status.find(hex + ": ... and 15 more findings\n"), std::string::npos) << run.status;
    EXPECT_EQ(run.status.find("Open port ERROR."), std::string::npos);
}

TEST(DamagedFileStation, StopsBeforeTheFirstBoard)
{
    bootsim::BoardLine line(bootsim::BoardLineOptions{.boards = 2});
    line.Start();
    std::vector<std::string> lines = SampleLines();
    lines.resize(150);
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", Joined(lines));
    const FinishedRun run =
        RunToEnd(folder.Path(), "", {"--repeat", "-p", line.SlavePath(), hex}, {}, RunLimit);
    EXPECT_EQ(run.code, 4) << run.status;
    EXPECT_NE(run.status.find(hex + ":150: error: the file ends without an end record"), std::string::npos)
        << run.status;
    EXPECT_EQ(run.status.find("Board 1:"), std::string::npos) << run.status;
    EXPECT_TRUE(line.Boards().empty());
}

}  // namespace
}  // namespace cli::testing
