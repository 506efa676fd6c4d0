// Whole download runs over a real serial port to the simulated bootloader: the
// image the target keeps, and runs that meet its faults.
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include "Fakes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace download {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::Journal;
using testing::TempFolder;

struct SimulatorCase {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    RunOutcome outcome;
    std::vector<std::string> lastMessages;  // the last ones written, oldest first
};

void PrintTo(const SimulatorCase& c, std::ostream* os) { *os << c.name; }

class RunOverSimulator : public ::testing::TestWithParam<SimulatorCase> {};

TEST_P(RunOverSimulator, EndsThisWay)
{
    bootsim::Options options;
    options.sessionLimit = 60s;
    GetParam().fault(options);
    bootsim::Simulator target(options);
    target.Start();

    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 300});
    TempFolder folder;
    const std::string path = folder.Write("sample.hex", hex);
    Journal journal;
    FakeHost host(journal);
    host.portName = target.SlavePath();
    serial::ComPort port;
    RunFlags flags;
    Engine engine(host, port, flags);

    EXPECT_EQ(engine.Programing(path), GetParam().outcome);
    const auto& expected = GetParam().lastMessages;
    ASSERT_GE(host.messages.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(host.messages.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       host.messages.end()),
              expected);
    EXPECT_FALSE(port.HoldsPort());
    if (GetParam().outcome == RunOutcome::Written) {
        ASSERT_TRUE(target.WaitForEnd(5s));
        const bootsim::ImageComparison comparison =
            bootsim::CompareImage(target.Image(), bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
        EXPECT_TRUE(comparison.Matches()) << "first difference at word " << comparison.difference->address;
        EXPECT_EQ(comparison.expectedWords, 300u * 8u);
    }
}

const std::vector<std::string> Success{"Writing.", "File Written Correctly."};
const std::vector<std::string> Failure{"Writing.", "Write Failed."};
const std::vector<std::string> TimedOut{"Communication Timeout ERROR.", "Write Failed."};

INSTANTIATE_TEST_SUITE_P(Targets, RunOverSimulator, ::testing::Values(
    SimulatorCase{"Faultless", [](bootsim::Options&) {}, RunOutcome::Written, Success},
    SimulatorCase{"SurplusBytesAfterEveryAnswer", [](bootsim::Options& o) { o.extraBytes = true; },
                  RunOutcome::Written, Success},
    SimulatorCase{"AnswersAfterSomeSearches", [](bootsim::Options& o) { o.answerAfterSearches = 5; },
                  RunOutcome::Written, Success},
    SimulatorCase{"SwappedReply", [](bootsim::Options& o) { o.wrongReplyTo = 7; },
                  RunOutcome::ExchangeFailed, Failure},
    SimulatorCase{"LoneReplyByte", [](bootsim::Options& o) { o.shortReplyTo = 7; },
                  RunOutcome::ExchangeFailed, Failure},
    SimulatorCase{"TargetVanishes", [](bootsim::Options& o) { o.vanishAfter = 7; },
                  RunOutcome::ExchangeFailed, TimedOut},
    SimulatorCase{"NoReplyToEndCommand", [](bootsim::Options& o) { o.noEndReply = true; },
                  RunOutcome::ExchangeFailed, TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace download
