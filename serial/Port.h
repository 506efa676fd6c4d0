// The port operations of the one serial link, as the download engine sees them.
// A device port and a network port implement them (serial/PortKinds.h chooses
// between them for a name); tests give a recording fake.
//
// Contract, for every implementation:
// - With no port open every operation but OpenCom does nothing: ReadCom gives 0,
//   PurgeCom gives false, CloseCom returns at once.
// - OpenCom runs the opening steps in order and stops at the first that fails;
//   a device that opened but failed a later step stays held until CloseCom.
// - ReadCom returns as soon as the buffer is full, or with what it has when the
//   timeouts in force end the read; buffer bytes beyond the count stay as they were.
// - WriteCom, SelectTimeouts and the four line operations report nothing: a failure
//   shows to the caller only as a missing reply.
#pragma once

#include "serial/Timeouts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace serial {

// Where opening stopped; each failure has its own message (download/Messages.h).
enum class OpenResult {
    Opened,
    OpenFailed,             // the device could not be opened or is held elsewhere
    ReadParametersFailed,   // its line settings could not be read
    WriteParametersFailed,  // it refused 19200 8N1, raw, no flow control
    TimeoutsFailed,         // LinkTimeouts could not be put in force
    PurgeFailed,            // its buffers could not be cleared
};

class Port {
public:
    virtual ~Port() = default;

    virtual OpenResult OpenCom(const std::string& name) = 0;
    virtual void CloseCom() = 0;
    virtual void SelectTimeouts(const CommTimeouts& profile) = 0;
    virtual bool PurgeCom() = 0;
    virtual void WriteCom(std::span<const std::uint8_t> bytes) = 0;
    virtual std::size_t ReadCom(std::span<std::uint8_t> buffer) = 0;
    virtual void SetDTR() = 0;
    virtual void ClearDTR() = 0;
    virtual void SetRTS() = 0;
    virtual void ClearRTS() = 0;

    // A question asked at least every 50 ms while OpenCom waits on something slower than
    // a local device (a network server's connection and answers): false gives the
    // opening up, as failed at its first step with nothing held. It may run the window's
    // event pump, and so CloseCom, from inside OpenCom. Empty: the opening waits out its
    // own limits. Ports that never wait so long ignore it.
    virtual void SetOpeningWait(std::function<bool()> /*keepWaiting*/) {}
    // Whether the last OpenCom ended because that question said no.
    virtual bool OpeningGivenUp() const { return false; }

    // After a failed OpenCom: one line for a Linux user, naming the device, the
    // operating system's reason and, for the common causes, what to do. Empty when
    // there is nothing to add.
    virtual std::string OpenFailureDetail() const { return {}; }
    // The open device has reported a hang-up or an I/O error: it went away (an
    // adapter unplugged, the far end of a pseudo-terminal closed). Cleared by OpenCom.
    virtual bool DeviceGone() const { return false; }
    // A device or connection is held: opened, even when a later opening step failed.
    // A port in front of another, or a fake, may leave it false.
    virtual bool HoldsPort() const { return false; }
};

}  // namespace serial
