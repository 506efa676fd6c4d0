// The terminal host: which messages a quiet run keeps (by their kind, never by their
// text), progress as plain lines every 10 % or one line redrawn in place, and an
// interrupt turned into a cancel.
#include "cli/run/TerminalHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace cli {
namespace {

using download::Message;
using download::MessageKind;

class TerminalHostTest : public ::testing::Test {
protected:
    TerminalHost Host(HostStyle style)
    {
        return TerminalHost(out, style, "COM1", flags, [this] { return interrupted; });
    }
    // What a successful run shows: the messages and every position of the bar.
    static void SuccessfulRun(TerminalHost& host)
    {
        host.SetProgress(0);
        host.ShowMessage(Message{"Reset the target.", MessageKind::Status});
        host.ShowMessage(Message{"Now writing.", MessageKind::Status});
        host.WritingStarted();
        for (int line = 1; line <= 37; ++line) {
            host.PacketSent(21);
            host.SetProgress(line * 100 / 37);
        }
        host.SetProgress(100);
        host.ShowMessage(Message{"Done.", MessageKind::Status});
        host.SetProgress(0);
        host.RunEnded(download::RunOutcome::Written);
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
    download::RunFlags flags;
    bool interrupted = false;
};

TEST_F(TerminalHostTest, PlainProgressIsOneLineAtEachTenPercent)
{
    TerminalHost host = Host(HostStyle{});
    SuccessfulRun(host);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 13u) << out.str();
    EXPECT_EQ(lines[0], "Reset the target.");
    EXPECT_EQ(lines[1], "Now writing.");
    // One line at the first position that reaches each new tenth.
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const std::string& line = lines[static_cast<std::size_t>(tenth + 1)];
        ASSERT_EQ(line.rfind("Progress ", 0), 0u) << line;
        EXPECT_EQ(std::stoi(line.substr(9)) / 10, tenth) << line;
    }
    EXPECT_EQ(lines[12], "Done.");
    EXPECT_NE(lines[11].find("37 records"), std::string::npos) << lines[11];
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST_F(TerminalHostTest, RedrawnProgressStaysOnOneLineUntilTheNextMessage)
{
    TerminalHost host = Host(HostStyle{.redraw = true});
    SuccessfulRun(host);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << out.str();
    EXPECT_EQ(lines[1], "Now writing.");
    EXPECT_EQ(lines[2].front(), '\r');
    // The figures left on screen are the last ones: 100 %.
    EXPECT_NE(lines[2].substr(lines[2].rfind('\r')).find("Progress 100 %"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "Done.");
}

TEST_F(TerminalHostTest, QuietKeepsOnlyFailuresCancelsAndDiagnostics)
{
    TerminalHost host = Host(HostStyle{.quiet = true});
    SuccessfulRun(host);
    host.ShowMessage(Message{"No answer.", MessageKind::Failure});
    host.ShowMessage(Message{"Still going.", MessageKind::Status});
    host.ShowMessage(Message{"Stopped.", MessageKind::Failure});
    host.ShowDiagnostic("Cannot open serial port /dev/ttyS0: Permission denied.");
    EXPECT_EQ(out.str(), "No answer.\nStopped.\nCannot open serial port /dev/ttyS0: Permission denied.\n");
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

// A line given while the bootloader is searched for gives the board up, also after
// the run clears the cancel before its search; once writing, no line is taken.
TEST_F(TerminalHostTest, AGiveUpCountsBeforeTheWritingOnly)
{
    struct Case {
        const char* name;
        bool writing;  // the line comes once the writing has begun
    };
    for (const Case c : {Case{"InTheSearch", false}, Case{"WhileWriting", true}}) {
        SCOPED_TRACE(c.name);
        flags.CancelRequested = false;
        TerminalHost host = Host(HostStyle{});
        int asked = 0;
        bool line = false;
        host.SetGiveUp([&] {
            ++asked;
            return line;
        });
        host.PumpEvents();
        EXPECT_FALSE(flags.CancelRequested);
        if (c.writing)
            host.WritingStarted();
        line = true;
        host.PumpEvents();
        flags.CancelRequested = false;
        host.PumpEvents();
        EXPECT_EQ(flags.CancelRequested, !c.writing);
        EXPECT_EQ(host.GivenUp(), !c.writing);
        EXPECT_EQ(asked, c.writing ? 1 : 2);  // a line while writing stays for the next wait
    }
}

// A failed packet's line says what came back: a byte that came and is not the
// reply's is wrong; a second byte that never came is said so, and is not wrong.
TEST_F(TerminalHostTest, AFailedPacketsLineSaysWhatCameBack)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> came;
        bool wrongByte;
        const char* told;
    };
    const Case cases[] = {
        {"Swapped", {0xE4, 0xE7}, true, "reply E4 E7, wrong"},
        {"FirstByteAlone", {0xE7}, false, "reply E7, then no second byte in time"},
        {"WrongByteAlone", {0xEB}, true, "reply EB, wrong, then no second byte in time"},
        {"Nothing", {}, false, "no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.str({});
        TerminalHost host = Host(HostStyle{.quiet = true});
        download::PacketExchange exchange{.line = 5, .wordAddress = 0x18, .dataBytes = 16};
        std::copy(c.came.begin(), c.came.end(), exchange.reply.begin());
        exchange.replyLength = c.came.size();
        exchange.wrongByte = c.wrongByte;
        exchange.lastOfRecord = true;
        host.PacketExchanged(exchange);
        EXPECT_EQ(Lines(), std::vector<std::string>{std::string("line 5, word 0x0018, 8 words: ") + c.told});
    }
}

}  // namespace
}  // namespace cli
