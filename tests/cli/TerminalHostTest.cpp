// The terminal host: which texts a quiet run keeps, progress as plain lines every
// 10 % or one line redrawn in place, and an interrupt turned into a cancel.
#include "cli/TerminalHost.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// A port that takes everything and answers nothing: only the counts matter here.
class NullPort final : public serial::Port {
public:
    serial::OpenResult OpenCom(const std::string&) override { return serial::OpenResult::Opened; }
    void CloseCom() override {}
    void SelectTimeouts(const serial::CommTimeouts&) override {}
    bool PurgeCom() override { return true; }
    void WriteCom(std::span<const std::uint8_t>) override {}
    std::size_t ReadCom(std::span<std::uint8_t>) override { return 0; }
    void SetDTR() override {}
    void ClearDTR() override {}
    void SetRTS() override {}
    void ClearRTS() override {}
};

class TerminalHostTest : public ::testing::Test {
protected:
    TerminalHost Host(HostStyle style)
    {
        return TerminalHost(out, style, "COM1", counts, flags, [this] { return interrupted; });
    }
    // What a successful run shows: the messages and every position of the bar.
    static void SuccessfulRun(TerminalHost& host)
    {
        host.SetProgress(0);
        host.ShowMessage("Press RESET on the Target PIC.");
        host.ShowMessage("Writing.");
        for (int line = 1; line <= 37; ++line)
            host.SetProgress(line * 100 / 37);
        host.SetProgress(100);
        host.ShowMessage("File Written Correctly.");
        host.SetProgress(0);
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::ostringstream out;
    NullPort port;
    CountingPort counts{port};
    download::RunFlags flags;
    bool interrupted = false;
};

TEST_F(TerminalHostTest, PlainProgressIsOneLineAtEachTenPercent)
{
    TerminalHost host = Host(HostStyle{});
    SuccessfulRun(host);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 13u) << out.str();
    EXPECT_EQ(lines[0], "Press RESET on the Target PIC.");
    EXPECT_EQ(lines[1], "Writing.");
    // One line at the first position that reaches each new tenth.
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const std::string& line = lines[static_cast<std::size_t>(tenth + 1)];
        ASSERT_EQ(line.rfind("Progress ", 0), 0u) << line;
        EXPECT_EQ(std::stoi(line.substr(9)) / 10, tenth) << line;
    }
    EXPECT_EQ(lines[12], "File Written Correctly.");
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST_F(TerminalHostTest, RedrawnProgressStaysOnOneLineUntilTheNextMessage)
{
    TerminalHost host = Host(HostStyle{.redraw = true});
    SuccessfulRun(host);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << out.str();
    EXPECT_EQ(lines[1], "Writing.");
    EXPECT_EQ(lines[2].front(), '\r');
    // The figures left on screen are the last ones: 100 %.
    EXPECT_NE(lines[2].substr(lines[2].rfind('\r')).find("Progress 100 %"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "File Written Correctly.");
}

TEST_F(TerminalHostTest, QuietKeepsOnlyFailuresCancelsAndDiagnostics)
{
    TerminalHost host = Host(HostStyle{.quiet = true});
    SuccessfulRun(host);
    host.ShowMessage("Communication Timeout ERROR.");
    host.ShowMessage("Write Failed.");
    host.ShowMessage("Search for bootloader Cancelled.");
    host.ShowDiagnostic("Cannot open serial port /dev/ttyS0: Permission denied.");
    EXPECT_EQ(out.str(),
              "Communication Timeout ERROR.\nWrite Failed.\nSearch for bootloader Cancelled.\n"
              "Cannot open serial port /dev/ttyS0: Permission denied.\n");
}

TEST_F(TerminalHostTest, AnInterruptBecomesACancelAtTheNextEventPump)
{
    TerminalHost host = Host(HostStyle{});
    host.PumpEvents();
    EXPECT_FALSE(flags.CancelRequested);
    interrupted = true;
    EXPECT_FALSE(flags.CancelRequested);
    host.PumpEvents();
    EXPECT_TRUE(flags.CancelRequested);
    // The run clears it before its search; the interrupt still holds at the next pump.
    flags.CancelRequested = false;
    host.PumpEvents();
    EXPECT_TRUE(flags.CancelRequested);
}

}  // namespace
}  // namespace cli
