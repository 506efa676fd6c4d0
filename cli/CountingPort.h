// A serial::Port that passes every operation to the real port and counts the write
// packets and their bytes on the way, for the progress line and the summary.
#pragma once

#include "serial/Port.h"

#include <cstddef>

namespace cli {

class CountingPort final : public serial::Port {
public:
    explicit CountingPort(serial::Port& port) : port_(port) {}

    // Write packets handed to the port (one per data record of up to 36 bytes).
    std::size_t Records() const { return records_; }
    // Bytes of those packets.
    std::size_t RecordBytes() const { return recordBytes_; }

    serial::OpenResult OpenCom(const std::string& name) override { return port_.OpenCom(name); }
    void CloseCom() override { port_.CloseCom(); }
    void SelectTimeouts(const serial::CommTimeouts& profile) override { port_.SelectTimeouts(profile); }
    bool PurgeCom() override { return port_.PurgeCom(); }
    void WriteCom(std::span<const std::uint8_t> bytes) override;
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override { return port_.ReadCom(buffer); }
    void SetDTR() override { port_.SetDTR(); }
    void ClearDTR() override { port_.ClearDTR(); }
    void SetRTS() override { port_.SetRTS(); }
    void ClearRTS() override { port_.ClearRTS(); }
    std::string OpenFailureDetail() const override { return port_.OpenFailureDetail(); }

private:
    serial::Port& port_;
    std::size_t records_ = 0;
    std::size_t recordBytes_ = 0;
};

}  // namespace cli
