// The command/reply exchange over a recording fake port: the order of its calls,
// its event pumps, and its verdict on every kind of reply.
#include "download/Engine.h"

#include "Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace download {
namespace {

using testing::Bytes;
using testing::FakeHost;
using testing::Journal;
using testing::RecordingPort;

const std::string Example = ":1001200025309C004112D81B072A6E08B33F1001EE";
const std::string ExampleWrite = "Write E3 00 90 10 E1 30 25 00 9C 12 41 1B D8 2A 07 08 6E 3F B3 01 10";
const std::string Forty =
    ":28000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627CC";
const std::string FortyAt3FF0 =
    ":283FF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526279D";

class ExchangeRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.OpenCom("COM1");
        journal.clear();
    }

    Journal journal;
    RecordingPort port{journal};
    FakeHost host{journal};
    RunFlags flags;
    Engine engine{host, port, flags};
};

struct SequenceCase {
    const char* name;
    std::uint8_t command;
    std::string line;
    bool result;
    Journal calls;
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExchangeSequence : public ExchangeRig, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ExchangeSequence, MakesTheseCallsInOrder)
{
    EXPECT_EQ(engine.Communication(GetParam().command, GetParam().line), GetParam().result);
    EXPECT_EQ(journal, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeSequence,
    ::testing::Values(
        SequenceCase{"WriteRecord",
                     CmdWrite,
                     Example,
                     true,
                     {"Pump", "Pump", "Purge", ExampleWrite, "Read 2 -> E7 E4", "Purge"}},
        SequenceCase{
            "EndCommand", CmdEnd, Example, true, {"Pump", "Purge", "Write ED", "Read 1 -> E4", "Purge"}},
        SequenceCase{"RecordAtWord2000SendsNothing", CmdWrite, ":024000000102BB", true, {"Pump"}},
        SequenceCase{"SplitRecordOneExchangePerPacket",
                     CmdWrite,
                     Forty,
                     true,
                     {"Pump", "Pump", "Purge",
                      "Write E3 00 00 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E",
                      "Read 2 -> E7 E4", "Purge", "Pump", "Pump", "Purge",
                      "Write E3 00 08 10 78 11 10 13 12 15 14 17 16 19 18 1B 1A 1D 1C 1F 1E",
                      "Read 2 -> E7 E4", "Purge", "Pump", "Pump", "Purge",
                      "Write E3 00 10 08 1C 21 20 23 22 25 24 27 26", "Read 2 -> E7 E4", "Purge"}},
        SequenceCase{"SplitPacketsPastWord2000SendNothing",
                     CmdWrite,
                     FortyAt3FF0,
                     true,
                     {"Pump", "Pump", "Purge",
                      "Write E3 1F F8 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E",
                      "Read 2 -> E7 E4", "Purge", "Pump", "Pump"}},
        SequenceCase{"ShortLineSendsNothing", CmdWrite, ":10012000253", false, {}},
        SequenceCase{"OtherCommandDoesNothing", CmdSearch, Example, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct VerdictCase {
    const char* name;
    std::uint8_t command;
    Bytes reply;
    bool result;
    std::vector<std::string> messages;
};

void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExchangeVerdict : public ExchangeRig, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ExchangeVerdict, JudgesTheReply)
{
    port.scripted.push_back(GetParam().reply);
    EXPECT_EQ(engine.Communication(GetParam().command, Example), GetParam().result);
    EXPECT_EQ(host.messages, GetParam().messages);
}

const std::vector<std::string> Unchanged{};
const std::vector<std::string> TimedOut{"Communication Timeout ERROR."};

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeVerdict,
    ::testing::Values(VerdictCase{"WriteRight", CmdWrite, {RepWrite, RepOK}, true, Unchanged},
                      VerdictCase{"WriteSwapped", CmdWrite, {RepOK, RepWrite}, false, Unchanged},
                      VerdictCase{"WriteTwiceFirstByte", CmdWrite, {RepWrite, RepWrite}, false, Unchanged},
                      VerdictCase{"WriteSecondByteZero", CmdWrite, {RepWrite, 0x00}, false, Unchanged},
                      VerdictCase{"WriteLoneFirstByte", CmdWrite, {RepWrite}, false, Unchanged},
                      VerdictCase{"WriteNothing", CmdWrite, {}, false, TimedOut},
                      VerdictCase{"EndRight", CmdEnd, {RepOK}, true, Unchanged},
                      VerdictCase{"EndWrong", CmdEnd, {RepWrite}, false, Unchanged},
                      VerdictCase{"EndNothing", CmdEnd, {}, false, TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

// What the host is told of a write packet's reply: the bytes as they came, and
// whether one of them is not the reply's own, apart from whether the reply was whole.
TEST_F(ExchangeRig, ThePacketsExchangeTellsAWrongByteApartFromAMissingOne)
{
    struct Case {
        const char* name;
        Bytes reply;
        bool wrongByte;
        bool right;
    };
    const Case cases[] = {
        {"Right", {RepWrite, RepOK}, false, true},
        {"Swapped", {RepOK, RepWrite}, true, false},
        {"SecondByteWrong", {RepWrite, RepWrite}, true, false},
        {"FirstByteAlone", {RepWrite}, false, false},
        {"WrongByteAlone", {RepSearch}, true, false},
        {"Nothing", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.exchanges.clear();
        port.scripted = {c.reply};
        EXPECT_EQ(engine.Communication(CmdWrite, Example), c.right);
        ASSERT_EQ(host.exchanges.size(), 1u);
        const PacketExchange& told = host.exchanges.front();
        EXPECT_EQ(
            Bytes(told.reply.begin(), told.reply.begin() + static_cast<std::ptrdiff_t>(told.replyLength)),
            c.reply);
        EXPECT_EQ(told.wrongByte, c.wrongByte);
        EXPECT_EQ(told.right, c.right);
    }
}

TEST_F(ExchangeRig, LoneReplyByteIsWrongEvenWhenTheBufferHeldRepOK)
{
    // A right reply first leaves E7 E4 behind in any reply buffer reused between exchanges.
    port.scripted = {{RepWrite, RepOK}, {RepWrite}};
    ASSERT_TRUE(engine.Communication(CmdWrite, Example));
    EXPECT_FALSE(engine.Communication(CmdWrite, Example));
}

TEST_F(ExchangeRig, SplitRecordStopsAtTheFirstFailedPacket)
{
    port.scripted = {{RepWrite, RepOK}, {}};
    EXPECT_FALSE(engine.Communication(CmdWrite, Forty));
    EXPECT_EQ(port.Writes().size(), 2u);
    EXPECT_EQ(host.messages, TimedOut);
}

TEST_F(ExchangeRig, ClosedPortEndsAsTimeout)
{
    host.atPump[1] = [this] { port.CloseCom(); };
    EXPECT_FALSE(engine.Communication(CmdWrite, Example));
    EXPECT_TRUE(port.Writes().empty());
    EXPECT_EQ(host.messages, TimedOut);
}

}  // namespace
}  // namespace download
