// The quenlow_link gpsim module: a pseudo-terminal joined to the chip's USART pins
// at 19200 baud 8N1, the chip reset at each open and close of the port by the host.
#pragma once

#include "tools/bootsim/HostWatch.h"
#include "tools/bootsim/Pty.h"

#include <gpsim/modules.h>
#include <gpsim/stimuli.h>
#include <gpsim/trigger.h>
#include <gpsim/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace piclink {

class LinkModule;

// A cycle break that calls back one member of the module.
class Timer : public TriggerObject {
public:
    Timer(LinkModule& module, void (LinkModule::*handler)()) : module_(module), handler_(handler) {}
    void callback() override
    {
        armed_ = false;
        (module_.*handler_)();
    }
    void callback_print() override {}
    // Arms the break at `cycle`, replacing one still pending.
    void At(std::uint64_t cycle);
    void Cancel();

private:
    LinkModule& module_;
    void (LinkModule::*handler_)();
    bool armed_ = false;
};

// The pin the chip's TX drives: tells the module of each level it is driven to.
class TxPin : public IO_bi_directional {
public:
    TxPin(LinkModule& module, const char* name) : IO_bi_directional(name), module_(module) {}
    void setDrivenState(bool state) override;

private:
    LinkModule& module_;
};

class LinkModule : public Module {
public:
    explicit LinkModule(const char* name);
    ~LinkModule() override;
    static Module* Construct(const char* name);

    void OnTxLevel(bool high);
    void Poll();
    void SendBit();
    void SampleBit();
    void ReleaseReset();
    void AwaitRestart();
    void Drain();
    void Finish();
    void FlushWhenIdle();

private:
    void Start();
    void ReadHost();
    void TakeHostNotices();
    void Pace();
    void ResetChip();
    void WriteImage();
    void FlushToHost();
    bool TransmitterIdle() const;
    // Frames the chip's transmitter holds whose start bit is not on the line yet.
    int UnsentFrames() const;

    bootsim::Pty pty_;
    bootsim::HostWatch watch_;

    IO_bi_directional* rx_ = nullptr;  // drives the chip's RC7/RX
    TxPin* tx_ = nullptr;              // follows the chip's RC6/TX

    Float* speed_ = nullptr;
    Integer* closes_ = nullptr;
    Float* grace_ = nullptr;
    String* image_ = nullptr;
    String* device_ = nullptr;

    Timer poller_{*this, &LinkModule::Poll};
    Timer sender_{*this, &LinkModule::SendBit};
    Timer sampler_{*this, &LinkModule::SampleBit};
    Timer releaser_{*this, &LinkModule::ReleaseReset};
    Timer restarter_{*this, &LinkModule::AwaitRestart};
    Timer drainer_{*this, &LinkModule::Drain};
    // Called when the chip executes its reset vector.
    Timer resetVector_{*this, &LinkModule::AwaitRestart};
    Timer finisher_{*this, &LinkModule::Finish};
    Timer flusher_{*this, &LinkModule::FlushWhenIdle};

    bool started_ = false;
    double cyclesPerSecond_ = 5e6;
    std::uint64_t startCycle_ = 0;
    std::chrono::steady_clock::time_point startWall_;

    // Host to chip: the bytes waiting and the frame on the line.
    std::deque<std::uint8_t> toChip_;
    bool sending_ = false;
    std::uint16_t frame_ = 0;  // start, 8 data bits LSB first, stop
    int sendBit_ = 0;
    double frameStart_ = 0;  // cycle, with the fraction kept

    // Chip to host: the frame being sampled.
    bool receiving_ = false;
    // A start bit is a fall from the idle level, not the line's first low.
    bool txHigh_ = false;
    double receiveStart_ = 0;
    int receiveBit_ = 0;
    std::uint8_t received_ = 0;
    bool frameOld_ = false;  // the frame being sampled is from before the last reset
    // Bytes of the burst still on the chip's line, held until its transmitter is idle,
    // and at most this many, so that an endless stream still flows.
    static constexpr std::size_t MostHeldBytes = 16;
    std::vector<std::uint8_t> toHost_;

    bool inReset_ = false;
    std::uint64_t drainStart_ = 0;
    bool released_ = false;   // released, not yet started again
    int oldFrames_ = 0;       // frames still to start after a reset that are from before it
    double oldFramesBy_ = 0;  // the cycle by which they have started
    long long closesSeen_ = 0;
    bool hostHolds_ = false;  // the host has the port open
};

}  // namespace piclink
