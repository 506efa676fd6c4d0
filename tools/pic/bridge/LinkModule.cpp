// Moving the pseudo-terminal's bytes to and from the chip's pins bit by bit on
// cycle breaks, pacing simulated time to the wall clock, and ending gpsim.
#include "tools/pic/bridge/LinkModule.h"

#include "tools/bootsim/FlashImage.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/pic/bridge/ImageFile.h"
#include "tools/pic/bridge/LineTiming.h"

#include <gpsim/breakpoints.h>
#include <gpsim/gpsim_time.h>
#include <gpsim/packages.h>
#include <gpsim/processor.h>
#include <gpsim/uart.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace piclink {

namespace {

// How often the pseudo-terminal is read and the clocks compared: 250 us of chip time.
constexpr double PollSeconds = 250e-6;
// How long the chip is held in reset at each open and close.
constexpr double ResetHoldSeconds = 1e-3;
// How long a reset waits at most for the transmitter to empty, and how often it looks.
constexpr double DrainLimitSeconds = 0.02;
constexpr std::uint64_t DrainStepCycles = 64;
// Longer than the start-up timers (oscillator and power-up) after a release.
constexpr double StartupLimitSeconds = 0.1;
// gpsim keeps the USART's transmit register and shift register through a reset:
// the frames they still hold are the old program's. PIC16F877A addresses and bits.
constexpr unsigned TxstaAddress = 0x98;
constexpr unsigned TxstaTrmt = 1u << 1;  // the shift register is empty
constexpr unsigned TxstaTx9 = 1u << 6;   // nine data bits
constexpr unsigned Pir1Address = 0x0C;
constexpr unsigned Pir1Txif = 1u << 4;  // the transmit register is empty
// Program memory of the PIC16F877A, 14 bits a word; 0x3FFF is an erased word.
constexpr unsigned ProgramWords = 0x2000;
constexpr unsigned WordMask = 0x3FFF;
constexpr unsigned ErasedWord = 0x3FFF;

// Exit codes gpsim ends with when the module ends it.
constexpr int ExitHostDone = 0;

std::uint64_t Now()
{
    return get_cycles().get();
}

}  // namespace

void Timer::At(std::uint64_t cycle)
{
    Cancel();
    armed_ = get_cycles().set_break(cycle, this);
}

void Timer::Cancel()
{
    if (armed_) {
        get_cycles().clear_break(this);
        armed_ = false;
    }
}

void TxPin::setDrivenState(bool state)
{
    IO_bi_directional::setDrivenState(state);
    module_.OnTxLevel(state);
}

Module* LinkModule::Construct(const char* name)
{
    return new LinkModule(name);
}

LinkModule::LinkModule(const char* name) : Module(name, "A pseudo-terminal on the USART pins")
{
    create_pkg(2);
    rx_ = new IO_bi_directional((std::string(name) + ".rx").c_str());
    tx_ = new TxPin(*this, (std::string(name) + ".tx").c_str());
    assign_pin(1, rx_);
    assign_pin(2, tx_);
    addSymbol(rx_);
    addSymbol(tx_);
    // The idle line is high; the chip's receiver sees a mark until the host sends.
    rx_->update_direction(IOPIN::DIR_OUTPUT, true);
    rx_->setDriving(true);
    rx_->putState(true);

    speed_ = new Float("speed", 1.0, "chip time against the wall clock; 0 runs free");
    closes_ = new Integer("closes", 1, "the host's closes of the port after which gpsim ends; 0 never");
    grace_ = new Float("grace", 0.0, "seconds of chip time run after the last close");
    image_ = new String("image", "", "Intel HEX file the program memory is written to");
    device_ = new String("device", pty_.SlavePath().c_str(), "the port the host opens");
    addSymbol(speed_);
    addSymbol(closes_);
    addSymbol(grace_);
    addSymbol(image_);
    addSymbol(device_);

    watch_.Watch(pty_.SlavePath());
    ::fcntl(pty_.Master(), F_SETFL, ::fcntl(pty_.Master(), F_GETFL) | O_NONBLOCK);
    // The launcher reads the port's path from this line.
    std::cout << "quenlow_link device " << pty_.SlavePath() << std::endl;
    poller_.At(Now() + 1);
}

LinkModule::~LinkModule()
{
    poller_.Cancel();
    sender_.Cancel();
    sampler_.Cancel();
    releaser_.Cancel();
    restarter_.Cancel();
    drainer_.Cancel();
    finisher_.Cancel();
    removeSymbol(speed_);
    removeSymbol(closes_);
    removeSymbol(grace_);
    removeSymbol(image_);
    removeSymbol(device_);
}

void LinkModule::Start()
{
    started_ = true;
    const double cps = get_cycles().instruction_cps();
    if (cps > 0) {
        cyclesPerSecond_ = cps;
    }
    startCycle_ = Now();
    if (Processor* cpu = get_active_cpu(); cpu != nullptr) {
        get_bp().set_notify_break(cpu, 0, &resetVector_);
    }
    startWall_ = std::chrono::steady_clock::now();
}

void LinkModule::Poll()
{
    if (!started_) {
        Start();
    }
    TakeHostNotices();
    ReadHost();
    Pace();
    poller_.At(Now() + static_cast<std::uint64_t>(cyclesPerSecond_ * PollSeconds));
}

void LinkModule::Pace()
{
    double speed = 1.0;
    speed_->get(speed);
    if (speed <= 0) {
        return;
    }
    const double chipSeconds = static_cast<double>(Now() - startCycle_) / cyclesPerSecond_ / speed;
    const auto due = startWall_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(chipSeconds));
    if (due > std::chrono::steady_clock::now()) {
        std::this_thread::sleep_until(due);
    }
}

void LinkModule::TakeHostNotices()
{
    for (const bootsim::HostRunChange& change : watch_.Take()) {
        hostHolds_ = !change.ended;
        toHost_.clear();
        flusher_.Cancel();
        ResetChip();
        // What the chip sent before the host came, or after it left, is no answer to it.
        pty_.DropPendingForHost();
        if (!change.ended) {
            continue;
        }
        WriteImage();
        ++closesSeen_;
        gint64 wanted = 1;
        closes_->get(wanted);
        if (wanted > 0 && closesSeen_ >= wanted) {
            double grace = 0;
            grace_->get(grace);
            finisher_.At(Now() + 1 + static_cast<std::uint64_t>(grace > 0 ? grace * cyclesPerSecond_ : 0));
        }
    }
}

void LinkModule::ReadHost()
{
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t got = ::read(pty_.Master(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        toChip_.insert(toChip_.end(), buffer, buffer + got);
    }
    if (!sending_ && !toChip_.empty()) {
        sending_ = true;
        frameStart_ = static_cast<double>(Now()) + 1;
        frame_ = static_cast<std::uint16_t>((toChip_.front() << 1) | (1u << 9));
        toChip_.pop_front();
        sendBit_ = 0;
        sender_.At(BitEdge(frameStart_, 0, cyclesPerSecond_ / Baud));
    }
}

void LinkModule::SendBit()
{
    const double cyclesPerBit = cyclesPerSecond_ / Baud;
    if (sendBit_ == FrameBits) {
        // The stop bit is over: the next byte follows at once.
        if (toChip_.empty()) {
            sending_ = false;
            return;
        }
        frameStart_ += FrameBits * cyclesPerBit;
        frame_ = static_cast<std::uint16_t>((toChip_.front() << 1) | (1u << 9));
        toChip_.pop_front();
        sendBit_ = 0;
    }
    rx_->putState(((frame_ >> sendBit_) & 1) != 0);
    ++sendBit_;
    sender_.At(BitEdge(frameStart_, sendBit_, cyclesPerBit));
}

void LinkModule::OnTxLevel(bool high)
{
    const bool falling = txHigh_ && !high;
    txHigh_ = high;
    if (!falling || receiving_) {
        return;
    }
    // A falling edge on an idle line is a start bit: sample each bit in its middle.
    receiving_ = true;
    // A frame that begins before the chip has started again is the old program's.
    frameOld_ = inReset_;
    receiveStart_ = static_cast<double>(Now());
    receiveBit_ = 0;
    received_ = 0;
    sampler_.At(BitEdge(receiveStart_, 0.5, cyclesPerSecond_ / Baud));
}

void LinkModule::SampleBit()
{
    const bool level = tx_->getDrivenState();
    if (receiveBit_ == 0 && level) {
        // High again by the middle of the start bit: a glitch, such as the pin
        // letting go of the line at a reset.
        receiving_ = false;
        return;
    }
    if (receiveBit_ == 0 && !frameOld_ && oldFrames_ > 0) {
        // The first frames to start after the reset are those the transmitter
        // still held from before it, unless their time has passed.
        frameOld_ = receiveStart_ <= oldFramesBy_;
        oldFrames_ = frameOld_ ? oldFrames_ - 1 : 0;
    }
    if (receiveBit_ <= 8) {
        if (receiveBit_ > 0 && level) {
            received_ = static_cast<std::uint8_t>(received_ | (1u << (receiveBit_ - 1)));
        }
        ++receiveBit_;
        sampler_.At(BitEdge(receiveStart_, receiveBit_ + 0.5, cyclesPerSecond_ / Baud));
        return;
    }
    receiving_ = false;
    // A host that has just opened the port gets no byte from before its reset.
    TakeHostNotices();
    // A low stop bit is a framing error: the byte is not passed on.
    const bool stale = inReset_ || frameOld_;
    // Bytes sent while no host holds the port would wait in the pseudo-terminal
    // and reach the next host: they are dropped.
    if (level && !stale && hostHolds_) {
        toHost_.push_back(received_);
    }
    // The frames of one burst (a reply's two bytes) reach the host in one write: written
    // a byte at a time, a simulation held up between them on a loaded machine leaves a
    // gap on the host's clock that the chip's line never had.
    if (toHost_.size() >= MostHeldBytes) {
        FlushToHost();
    } else if (!toHost_.empty()) {
        flusher_.At(Now() + static_cast<std::uint64_t>(cyclesPerSecond_ / Baud) + 1);
    }
}

void LinkModule::FlushWhenIdle()
{
    // A frame on the line now belongs to the burst: its end decides.
    if (receiving_) {
        return;
    }
    if (!TransmitterIdle()) {
        flusher_.At(Now() + static_cast<std::uint64_t>(cyclesPerSecond_ / Baud) + 1);
        return;
    }
    FlushToHost();
}

void LinkModule::FlushToHost()
{
    std::size_t done = 0;
    while (done < toHost_.size()) {
        const ssize_t written = ::write(pty_.Master(), toHost_.data() + done, toHost_.size() - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    toHost_.clear();
}

void LinkModule::ResetChip()
{
    Processor* cpu = get_active_cpu();
    if (cpu == nullptr) {
        return;
    }
    restarter_.Cancel();
    releaser_.Cancel();
    released_ = false;
    if (!inReset_) {
        inReset_ = true;
        drainStart_ = Now();
    }
    Drain();
}

int LinkModule::UnsentFrames() const
{
    Processor* cpu = get_active_cpu();
    const unsigned txsta = cpu->registers[TxstaAddress]->get_value();
    int frames = (cpu->registers[Pir1Address]->get_value() & Pir1Txif) == 0 ? 1 : 0;
    // The shift register's frame may be on the line already, or loaded during the
    // last frame's stop bit and not begun: its count of bits left tells them apart.
    if ((txsta & TxstaTrmt) == 0) {
        const auto* transmitter = dynamic_cast<const _TXSTA*>(cpu->registers[TxstaAddress]);
        const unsigned whole = (txsta & TxstaTx9) != 0 ? FrameBits + 1 : FrameBits;
        // Without gpsim's transmitter at hand, a frame not yet on the line is unsent.
        if (transmitter == nullptr ? !receiving_ : transmitter->bit_count >= whole) {
            ++frames;
        }
    }
    return frames;
}

bool LinkModule::TransmitterIdle() const
{
    Processor* cpu = get_active_cpu();
    return (cpu->registers[TxstaAddress]->get_value() & TxstaTrmt) != 0 &&
           (cpu->registers[Pir1Address]->get_value() & Pir1Txif) != 0;
}

void LinkModule::Drain()
{
    // gpsim's USART keeps its bytes through a reset: the reset waits until it has
    // sent them (the host sees none), or for a program that never stops sending.
    if (!TransmitterIdle() &&
        Now() - drainStart_ < static_cast<std::uint64_t>(DrainLimitSeconds * cyclesPerSecond_)) {
        drainer_.At(Now() + DrainStepCycles);
        return;
    }
    get_active_cpu()->reset(MCLR_RESET);
    releaser_.At(Now() + static_cast<std::uint64_t>(ResetHoldSeconds * cyclesPerSecond_));
}

void LinkModule::ReleaseReset()
{
    if (Processor* cpu = get_active_cpu(); cpu != nullptr && inReset_) {
        cpu->reset(EXIT_RESET);
        released_ = true;
        restarter_.At(Now() + static_cast<std::uint64_t>(StartupLimitSeconds * cyclesPerSecond_));
    }
}

void LinkModule::AwaitRestart()
{
    Processor* cpu = get_active_cpu();
    // gpsim runs the program on while MCLR is held and starts it again only once
    // the start-up timer after the release has run out: till then its bytes are old.
    if (cpu == nullptr || !inReset_ || !released_) {
        return;
    }
    restarter_.Cancel();
    released_ = false;
    // The frame on the line began before now and is old already. The ones the
    // transmitter holds and has not begun to send follow it.
    oldFrames_ = UnsentFrames();
    const double chipBit = cyclesPerSecond_ / Baud;
    oldFramesBy_ = static_cast<double>(Now()) + ((oldFrames_ + 1) * (FrameBits + 1) + 1) * chipBit;
    inReset_ = false;
    pty_.DropPendingForHost();
}

void LinkModule::WriteImage()
{
    const std::string path = image_->getVal();
    if (path.empty()) {
        return;
    }
    Processor* cpu = get_active_cpu();
    if (cpu == nullptr) {
        std::cout << "quenlow_link image not written: no chip to read" << std::endl;
        return;
    }
    bootsim::FlashImage image;
    const unsigned size = std::min<unsigned>(cpu->program_memory_size(), ProgramWords);
    for (unsigned address = 0; address < size; ++address) {
        const std::uint16_t word = static_cast<std::uint16_t>(cpu->pma->get_opcode(address) & WordMask);
        if (word != ErasedWord) {
            image.Store(address, std::span<const std::uint16_t>(&word, 1));
        }
    }
    // The launcher compares the file only after this line says it was written now.
    const std::string problem = WriteImageFile(path, bootsim::WriteIntelHex(image));
    if (problem.empty()) {
        std::cout << "quenlow_link image written" << std::endl;
    } else {
        std::cout << "quenlow_link image not written: " << problem << std::endl;
    }
}

void LinkModule::Finish()
{
    WriteImage();
    // The launcher tells an end the host asked for from a failure by this line.
    std::cout << "quenlow_link done" << std::endl;
    // gpsim's own shutdown is not needed: the port and files are the module's.
    std::_Exit(ExitHostDone);
}

}  // namespace piclink

namespace {

Module_Types moduleTypes[] = {
    {{"quenlow_link", "quenlow_link"}, piclink::LinkModule::Construct},
    {{nullptr, nullptr}, nullptr},
};

}  // namespace

extern "C" Module_Types* get_mod_list()
{
    return moduleTypes;
}
