// downloader-cli's lines that name a file or a port from outside, as a process: a
// name with a terminal escape, a carriage return, a line feed and a byte that is no
// UTF-8 reaches standard error escaped, and forges no line of its own.
#include "CliProcess.h"

#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

const std::string Hostile = "bad\x1b[2J\r\nFile Written Correctly.\xff";
const std::string HostileEscaped = "bad\\x1b[2J\\x0d\\x0aFile Written Correctly.\\xff";

enum class Named {
    Port,
    HexFile
};

struct EscapeCase {
    const char* name;
    Named named;       // which of the two carries the hostile name
    std::string line;  // the rest of the line after the quoted name
    int code;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EscapedName : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedName, ReachesStandardErrorEscaped)
{
    const EscapeCase& c = GetParam();
    bootsim::Options options;
    options.sessionLimit = 60s;
    if (c.named == Named::Port) {
        options.silent = true;
        options.vanishAfterSearches = 3;
    } else {
        options.paced = true;
    }
    bootsim::Simulator target(options);
    target.Start();
    TempFolder folder;
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 300});
    const std::string hexPath = folder.Write(c.named == Named::HexFile ? Hostile : "image.hex", hex);
    std::string port = target.SlavePath();
    if (c.named == Named::Port) {
        port = (folder.Path() / Hostile).string();
        std::filesystem::create_symlink(target.SlavePath(), port);
    }
    CliProcess program(folder.Path(), "", {"-p", port, hexPath});
    if (c.named == Named::HexFile) {
        ASSERT_TRUE(program.WaitForStatus("Progress  10 %", 20s)) << program.Status();
        std::ofstream(hexPath, std::ios::binary | std::ios::app) << ":00000001FF\n";
    }
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, c.code) << program.Status();

    const std::string status = program.Status();
    const std::string quoted = '"' + folder.Path().string() + "/" + HostileEscaped + '"';
    EXPECT_NE(status.find("downloader-cli: " + quoted + c.line + "\n"), std::string::npos) << status;
    EXPECT_EQ(status.find('\x1b'), std::string::npos) << status;
    EXPECT_EQ(status.find('\xff'), std::string::npos) << status;
    std::istringstream lines(status);
    for (std::string text; std::getline(lines, text);)
        EXPECT_FALSE(text.starts_with("File Written Correctly.")) << status;
}

INSTANTIATE_TEST_SUITE_P(Lines, EscapedName,
                         ::testing::Values(EscapeCase{"PortGoneDuringTheSearch", Named::Port,
                                                      " went away during the search (hang-up or I/O error).",
                                                      3},
                                           EscapeCase{"FileChangedDuringTheDownload", Named::HexFile,
                                                      " changed during the download", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
