// The bootsim command line: each option lands in its field, and bad values or
// unknown options are refused rather than defaulted.
#include "tools/bootsim/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace std::chrono_literals;
using bootsim::CommandLine;
using bootsim::ParseCommandLine;

TEST(BootsimCommandLine, FillsEveryField)
{
    CommandLine line;
    const std::string error = ParseCommandLine(
        {"--link", "/tmp/ttySIM", "--image", "out.hex", "--compare=in.hex", "--summary",
         "--log", "sim.log", "--paced", "--flash-ms-per-word", "2.5", "--answer-after-ms",
         "300", "--answer-after-searches", "4", "--gap-ms", "80", "--silent",
         "--wrong-search-byte", "--wrong-reply-to", "3", "--short-reply-to", "4",
         "--late-reply-to", "5", "--noise", "--noise-after-ms", "0.7", "--extra-bytes", "--vanish-after", "6",
         "--no-end-reply", "--timeout", "1.5"},
        line);
    ASSERT_EQ(error, "");
    const auto& o = line.options;
    EXPECT_EQ(line.link, "/tmp/ttySIM");
    EXPECT_EQ(line.image, "out.hex");
    EXPECT_EQ(line.compare, "in.hex");
    EXPECT_TRUE(line.summary);
    EXPECT_EQ(o.logPath, "sim.log");
    EXPECT_TRUE(o.paced);
    EXPECT_EQ(o.flashTimePerWord, 2500us);
    EXPECT_EQ(o.answerAfter, 300ms);
    EXPECT_EQ(o.answerAfterSearches, 4u);
    EXPECT_EQ(o.packetGap, 80ms);
    EXPECT_TRUE(o.silent);
    EXPECT_TRUE(o.wrongSearchByte);
    EXPECT_EQ(o.wrongReplyTo, 3u);
    EXPECT_EQ(o.shortReplyTo, 4u);
    EXPECT_EQ(o.lateReplyTo, 5u);
    EXPECT_TRUE(o.noise);
    EXPECT_EQ(o.noisePause, 700us);
    EXPECT_TRUE(o.extraBytes);
    EXPECT_EQ(o.vanishAfter, 6u);
    EXPECT_TRUE(o.noEndReply);
    EXPECT_EQ(o.sessionLimit, 1500ms);
}

TEST(BootsimCommandLine, DefaultsAreAPromptFaultlessTarget)
{
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({}, line), "");
    EXPECT_FALSE(line.options.paced);
    EXPECT_FALSE(line.options.silent);
    EXPECT_EQ(line.options.wrongReplyTo, 0u);
    EXPECT_FALSE(line.options.sessionLimit.has_value());
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class BootsimCommandLineErrors : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BootsimCommandLineErrors, AreRefused)
{
    CommandLine line;
    EXPECT_NE(ParseCommandLine(GetParam().args, line), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootsimCommandLineErrors,
    ::testing::Values(BadArguments{"UnknownOption", {"--fast"}},
                      BadArguments{"MissingValue", {"--image"}},
                      BadArguments{"NotANumber", {"--wrong-reply-to", "two"}},
                      BadArguments{"PacketZero", {"--vanish-after", "0"}},
                      BadArguments{"NegativeTime", {"--flash-ms-per-word", "-1"}},
                      BadArguments{"TrailingJunk", {"--gap-ms", "50ms"}},
                      BadArguments{"ZeroTimeout", {"--timeout", "0"}},
                      BadArguments{"ValueOnAFlag", {"--paced=yes"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
