// The Windows port's calls and their arguments, over a recording stand-in for the
// system: opening step by step, the two profiles, purge, line operations, bytes.
#include "serial/ComPort.h"
#include "serial/win32/CommState.h"
#include "serial/win32/SystemCalls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace windows_test {
namespace {

using serial::ComPort;
using serial::OpenResult;
using Journal = std::vector<std::string>;

HANDLE const Device = reinterpret_cast<HANDLE>(0x1234);

std::string Text(const COMMTIMEOUTS& t)
{
    return std::to_string(t.ReadIntervalTimeout) + "/" + std::to_string(t.ReadTotalTimeoutMultiplier) + "/" +
           std::to_string(t.ReadTotalTimeoutConstant) + "/" + std::to_string(t.WriteTotalTimeoutMultiplier) +
           "/" + std::to_string(t.WriteTotalTimeoutConstant);
}

// Records every call as one line; each call named in failing answers FALSE once.
class RecordingApi final : public serial::SystemCalls {
public:
    Journal journal;
    std::vector<std::string> failing;
    DCB state{};             // what GetCommState reports
    DCB written{};           // what SetCommState was given
    COMMTIMEOUTS inForce{};  // what GetCommTimeouts reports; SetCommTimeouts stores
    std::deque<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    DWORD lastError = 0;

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD attributes, HANDLE templateFile) override
    {
        char line[160];
        std::snprintf(line, sizeof line,
                      "CreateFileA %s access=%lX share=%lu security=%s disposition=%lu "
                      "attributes=%lX template=%s",
                      name, access, shareMode, security ? "set" : "none", disposition, attributes,
                      templateFile ? "set" : "none");
        journal.push_back(line);
        return Fails("CreateFileA") ? INVALID_HANDLE_VALUE : Device;
    }
    BOOL GetCommState(HANDLE handle, DCB* settings) override
    {
        Record("GetCommState", handle);
        if (Fails("GetCommState"))
            return FALSE;
        EXPECT_EQ(settings->DCBlength, sizeof(DCB));
        *settings = state;
        return TRUE;
    }
    BOOL SetCommState(HANDLE handle, DCB* settings) override
    {
        Record("SetCommState", handle);
        written = *settings;
        return !Fails("SetCommState");
    }
    BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override
    {
        Record("GetCommTimeouts", handle);
        *timeouts = inForce;
        return TRUE;
    }
    BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override
    {
        Record("SetCommTimeouts " + Text(*timeouts), handle);
        if (Fails("SetCommTimeouts"))
            return FALSE;
        inForce = *timeouts;
        return TRUE;
    }
    BOOL PurgeComm(HANDLE handle, DWORD flags) override
    {
        Record("PurgeComm " + std::to_string(flags), handle);
        return !Fails("PurgeComm");
    }
    BOOL EscapeCommFunction(HANDLE handle, DWORD function) override
    {
        Record("EscapeCommFunction " + std::to_string(function), handle);
        return TRUE;
    }
    BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD received,
                  LPOVERLAPPED overlapped) override
    {
        Record("ReadFile " + std::to_string(count) + (overlapped ? " overlapped" : ""), handle);
        DWORD got = 0;
        for (; got < count && !input.empty(); ++got) {
            static_cast<std::uint8_t*>(buffer)[got] = input.front();
            input.pop_front();
        }
        *received = got;
        if (Fails("ReadFile")) {
            *received = 0;
            return FALSE;
        }
        return TRUE;
    }
    BOOL WriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written,
                   LPOVERLAPPED overlapped) override
    {
        Record("WriteFile " + std::to_string(count) + (overlapped ? " overlapped" : ""), handle);
        const auto* data = static_cast<const std::uint8_t*>(bytes);
        output.insert(output.end(), data, data + count);
        *written = count;
        return TRUE;
    }
    BOOL CloseHandle(HANDLE handle) override
    {
        Record("CloseHandle", handle);
        return TRUE;
    }
    DWORD GetLastError() override { return lastError; }

private:
    void Record(const std::string& call, HANDLE handle)
    {
        journal.push_back(handle == Device ? call : call + " on a wrong handle");
    }
    bool Fails(const std::string& call)
    {
        for (auto it = failing.begin(); it != failing.end(); ++it)
            if (*it == call) {
                failing.erase(it);
                return true;
            }
        return false;
    }
};

const std::string OpenCom1 =
    "CreateFileA COM1 access=C0000000 share=0 security=none disposition=3 attributes=80 template=none";
const Journal OpeningSteps{OpenCom1, "GetCommState", "SetCommState", "SetCommTimeouts 50/100/1000/20/1000",
                           "PurgeComm 15"};

Journal Steps(std::size_t count)
{
    return Journal(OpeningSteps.begin(), OpeningSteps.begin() + count);
}

class PortOverRecordingApi : public testing::Test {
protected:
    void Open()
    {
        ASSERT_EQ(port_.OpenCom("COM1"), OpenResult::Opened);
        api_.journal.clear();
    }

    RecordingApi api_;
    ComPort port_{api_};
};

TEST_F(PortOverRecordingApi, OpensWithExactlyTheLinkSettings)
{
    // What the device reports, with every flag set, so that each kept field shows.
    api_.state.DCBlength = sizeof(DCB);
    api_.state.BaudRate = 9600;
    std::uint32_t allFlags = 0xFFFFFFFF;
    std::memcpy(reinterpret_cast<unsigned char*>(&api_.state) + offsetof(DCB, BaudRate) + sizeof(DWORD),
                &allFlags, sizeof allFlags);
    api_.state.XonLim = 2048;
    api_.state.XoffLim = 512;
    api_.state.ByteSize = 7;
    api_.state.Parity = EVENPARITY;
    api_.state.StopBits = TWOSTOPBITS;
    api_.state.XonChar = 0x11;
    api_.state.XoffChar = 0x13;
    api_.state.ErrorChar = '?';
    api_.state.EofChar = 0x1A;
    api_.state.EvtChar = '\n';
    api_.state.wReserved = 7;
    api_.state.wReserved1 = 9;

    EXPECT_EQ(port_.OpenCom("COM1"), OpenResult::Opened);
    EXPECT_EQ(api_.journal, OpeningSteps);
    EXPECT_TRUE(port_.HoldsPort());

    const DCB& w = api_.written;
    EXPECT_EQ(w.BaudRate, 19200u);
    EXPECT_EQ(w.ByteSize, 8);
    EXPECT_EQ(w.Parity, NOPARITY);
    EXPECT_EQ(w.StopBits, ONESTOPBIT);
    EXPECT_EQ(serial::FlagsWord(w), 1u);
    EXPECT_EQ(w.fBinary, 1u);
    EXPECT_EQ(w.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(w.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(w.fOutxCtsFlow | w.fOutxDsrFlow | w.fOutX | w.fInX | w.fNull | w.fAbortOnError, 0u);
    EXPECT_EQ(w.DCBlength, sizeof(DCB));
    EXPECT_EQ(w.XonLim, 2048);
    EXPECT_EQ(w.XoffLim, 512);
    EXPECT_EQ(w.XonChar, 0x11);
    EXPECT_EQ(w.XoffChar, 0x13);
    EXPECT_EQ(w.ErrorChar, '?');
    EXPECT_EQ(w.EofChar, 0x1A);
    EXPECT_EQ(w.EvtChar, '\n');
    EXPECT_EQ(w.wReserved, 7);
    EXPECT_EQ(w.wReserved1, 9);
}

// A step that fails stops the opening; a device that opened stays held until CloseCom.
struct FailingStep {
    const char* name;
    const char* call;
    OpenResult result;
    std::size_t stepsMade;
    bool held;
};

void PrintTo(const FailingStep& c, std::ostream* os)
{
    *os << c.name;
}

class FailingStepTest : public PortOverRecordingApi, public testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, StopsTheOpening)
{
    const FailingStep& row = GetParam();
    api_.failing = {row.call};
    api_.lastError = 5;

    EXPECT_EQ(port_.OpenCom("COM1"), row.result);
    EXPECT_EQ(api_.journal, Steps(row.stepsMade));
    EXPECT_EQ(port_.HoldsPort(), row.held);
    EXPECT_NE(port_.OpenFailureDetail().find("Windows error 5"), std::string::npos)
        << port_.OpenFailureDetail();

    api_.journal.clear();
    port_.CloseCom();
    port_.CloseCom();
    EXPECT_EQ(api_.journal, row.held ? Journal{"CloseHandle"} : Journal{});
}

INSTANTIATE_TEST_SUITE_P(
    Opening, FailingStepTest,
    testing::Values(FailingStep{"CreateFile", "CreateFileA", OpenResult::OpenFailed, 1, false},
                    FailingStep{"GetCommState", "GetCommState", OpenResult::ReadParametersFailed, 2, true},
                    FailingStep{"SetCommState", "SetCommState", OpenResult::WriteParametersFailed, 3, true},
                    FailingStep{"SetCommTimeouts", "SetCommTimeouts", OpenResult::TimeoutsFailed, 4, true},
                    FailingStep{"PurgeComm", "PurgeComm", OpenResult::PurgeFailed, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortOverRecordingApi, NamesFromCom10OnGetTheDevicePrefix)
{
    EXPECT_EQ(port_.OpenCom("COM10"), OpenResult::Opened);
    ASSERT_FALSE(api_.journal.empty());
    EXPECT_EQ(api_.journal.front().substr(0, 22), "CreateFileA \\\\.\\COM10 ");
}

TEST_F(PortOverRecordingApi, OpeningAgainClosesTheHeldPortFirst)
{
    Open();
    EXPECT_EQ(port_.OpenCom("COM1"), OpenResult::Opened);
    Journal expected{"CloseHandle"};
    expected.insert(expected.end(), OpeningSteps.begin(), OpeningSteps.end());
    EXPECT_EQ(api_.journal, expected);
}

// SelectTimeouts replaces the three read fields of what is in force, keeping the write fields.
struct ProfileRow {
    const char* name;
    serial::CommTimeouts profile;
    std::string set;
};

void PrintTo(const ProfileRow& c, std::ostream* os)
{
    *os << c.name;
}

class SelectTimeoutsTest : public PortOverRecordingApi, public testing::WithParamInterface<ProfileRow> {};

TEST_P(SelectTimeoutsTest, ReplacesOnlyTheReadFields)
{
    Open();
    api_.inForce = COMMTIMEOUTS{7, 8, 9, 33, 44};
    port_.SelectTimeouts(GetParam().profile);
    EXPECT_EQ(api_.journal, (Journal{"GetCommTimeouts", "SetCommTimeouts " + GetParam().set}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SelectTimeoutsTest,
                         testing::Values(ProfileRow{"Search", serial::SearchTimeouts, "0/1/100/33/44"},
                                         ProfileRow{"Link", serial::LinkTimeouts, "50/100/1000/33/44"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortOverRecordingApi, LineOperationsAreOneEscapeEach)
{
    Open();
    port_.SetRTS();
    port_.ClearRTS();
    port_.SetDTR();
    port_.ClearDTR();
    EXPECT_EQ(api_.journal, (Journal{"EscapeCommFunction 3", "EscapeCommFunction 4", "EscapeCommFunction 5",
                                     "EscapeCommFunction 6"}));
}

TEST_F(PortOverRecordingApi, PurgeAnswersWithTheCallsResult)
{
    Open();
    EXPECT_TRUE(port_.PurgeCom());
    api_.failing = {"PurgeComm"};
    EXPECT_FALSE(port_.PurgeCom());
    EXPECT_EQ(api_.journal, (Journal{"PurgeComm 15", "PurgeComm 15"}));
}

TEST_F(PortOverRecordingApi, BytesGoThroughOneSynchronousCallEach)
{
    Open();
    const std::vector<std::uint8_t> packet{0x00, 0xE3, 0xFF};
    port_.WriteCom(packet);
    EXPECT_EQ(api_.output, packet);

    api_.input = {0x4B};
    std::vector<std::uint8_t> buffer{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(port_.ReadCom(std::span(buffer).first(2)), 1u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0x4B, 0xEE, 0xEE}));

    api_.input = {0x4F};
    api_.failing = {"ReadFile"};
    EXPECT_EQ(port_.ReadCom(std::span(buffer).first(1)), 0u);
    EXPECT_EQ(api_.journal, (Journal{"WriteFile 3", "ReadFile 2", "ReadFile 1"}));
}

TEST_F(PortOverRecordingApi, WithoutAPortNothingReachesTheSystem)
{
    std::vector<std::uint8_t> buffer(2, 0xEE);
    port_.CloseCom();
    port_.SelectTimeouts(serial::SearchTimeouts);
    EXPECT_FALSE(port_.PurgeCom());
    port_.WriteCom(buffer);
    EXPECT_EQ(port_.ReadCom(buffer), 0u);
    port_.SetDTR();
    port_.ClearDTR();
    port_.SetRTS();
    port_.ClearRTS();
    EXPECT_EQ(api_.journal, Journal{});
    EXPECT_EQ(port_.OpenFailureDetail(), "");
}

}  // namespace
}  // namespace windows_test
