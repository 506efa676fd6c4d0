// A serial::Port that passes every operation to the real port and writes each one to
// the wire trace: opening and closing, lines, purges, timeouts, every byte each way.
#pragma once

#include "cli/trace/TraceLog.h"
#include "serial/Port.h"

#include <functional>
#include <string>
#include <utility>

namespace cli {

class TracingPort final : public serial::Port {
public:
    TracingPort(serial::Port& port, TraceLog& log) : port_(port), log_(log) {}

    serial::OpenResult OpenCom(const std::string& name) override;
    // Closes the port, then hands the trace to its file.
    void CloseCom() override;
    void SelectTimeouts(const serial::CommTimeouts& profile) override;
    bool PurgeCom() override;
    void WriteCom(std::span<const std::uint8_t> bytes) override;
    // Written with the limit the profile in force gives a read of this size.
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override;
    void SetDTR() override
    {
        Line("dtr", "on");
        port_.SetDTR();
    }
    void ClearDTR() override
    {
        Line("dtr", "off");
        port_.ClearDTR();
    }
    void SetRTS() override
    {
        Line("rts", "on");
        port_.SetRTS();
    }
    void ClearRTS() override
    {
        Line("rts", "off");
        port_.ClearRTS();
    }
    std::string OpenFailureDetail() const override { return port_.OpenFailureDetail(); }
    bool DeviceGone() const override { return port_.DeviceGone(); }
    void SetOpeningWait(std::function<bool()> keepWaiting) override
    {
        port_.SetOpeningWait(std::move(keepWaiting));
    }
    bool OpeningGivenUp() const override { return port_.OpeningGivenUp(); }

private:
    void Line(std::string_view event, std::string_view detail);

    serial::Port& port_;
    TraceLog& log_;
    // Opening puts LinkTimeouts in force; SelectTimeouts changes them.
    serial::CommTimeouts profile_ = serial::LinkTimeouts;
    std::string text_;  // one line's detail, kept to save allocations
};

}  // namespace cli
