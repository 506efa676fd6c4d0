// The trace on a stream that refuses text at some point, as a full disk or a file size
// limit does: the failure is told once with the system's reason, and nothing more is
// written or kept.
#include "cli/trace/TraceLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

namespace cli {
namespace {

// Takes `room` bytes, then refuses every write with `error` in errno, as a file
// descriptor's write does.
class RefusingBuffer final : public std::streambuf {
public:
    RefusingBuffer(std::size_t room, int error) : room_(room), error_(error) {}
    const std::string& Taken() const { return taken_; }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const auto wanted = static_cast<std::size_t>(count);
        const std::size_t taken = std::min(wanted, room_ - taken_.size());
        taken_.append(text, taken);
        if (taken < wanted)
            errno = error_;
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::size_t room_;
    int error_;
    std::string taken_;
};

struct RefusalCase {
    const char* name;
    std::size_t room;   // bytes the stream takes
    std::size_t lines;  // trace lines written, each far larger than a tenth of the buffer
    int error;
    std::vector<std::string> warnings;  // the reasons the handler got
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TraceRefused, IsToldOnceAndEndsTheTrace)
{
    const RefusalCase& c = GetParam();
    RefusingBuffer buffer(c.room, c.error);
    std::ostream out(&buffer);
    std::vector<std::string> warnings;
    const std::string detail(10'000, 'A');
    {
        TraceLog log(out);
        log.OnFailure([&](const std::string& reason) { warnings.push_back(reason); });
        const TraceLog::Clock::time_point at = TraceLog::Clock::now();
        log.Start(at, "/dev/ttyUSB0");
        for (std::size_t i = 0; i < c.lines; ++i)
            log.Write(at, "write", detail);
        log.Flush();
        EXPECT_EQ(log.Failed(), !c.warnings.empty());
        const std::size_t takenAtFailure = buffer.Taken().size();
        log.Write(at, "close");
        log.Flush();
        if (log.Failed()) {
            EXPECT_EQ(buffer.Taken().size(), takenAtFailure);
        }
    }  // the log's last flush
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(buffer.Taken().rfind("# downloader-cli trace of /dev/ttyUSB0:", 0), 0u);
    EXPECT_EQ(buffer.Taken().find("close") != std::string::npos, c.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TraceRefused,
    ::testing::Values(RefusalCase{"RoomForAll", 1'000'000, 20, ENOSPC, {}},
                      RefusalCase{"FullAtTheLastFlush", 1'000, 3, ENOSPC, {std::strerror(ENOSPC)}},
                      RefusalCase{"FullInTheMiddle", 100'000, 20, ENOSPC, {std::strerror(ENOSPC)}},
                      RefusalCase{"FileSizeLimit", 200, 20, EFBIG, {std::strerror(EFBIG)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceStream, FailingWithoutAReasonIsStillTold)
{
    RefusingBuffer buffer(10, 0);
    std::ostream out(&buffer);
    std::vector<std::string> warnings;
    TraceLog log(out);
    log.OnFailure([&](const std::string& reason) { warnings.push_back(reason); });
    log.Start(TraceLog::Clock::now(), "COM1");
    log.Flush();
    EXPECT_EQ(warnings, std::vector<std::string>{"the stream took no more text"});
}

}  // namespace
}  // namespace cli
