// The DCB fields the link writes and the COMMTIMEOUTS of its two profiles.
// The flag bits are one 32-bit word after BaudRate, written at once.
#include "serial/win32/CommState.h"

#include <cstddef>
#include <cstring>

namespace serial {
namespace {

constexpr DWORD LinkBaudRate = 19200;
constexpr BYTE LinkByteSize = 8;

// The bit-fields fBinary .. fDummy2 fill exactly the word between BaudRate and wReserved.
constexpr std::size_t FlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(offsetof(DCB, wReserved) == FlagsOffset + sizeof(std::uint32_t),
              "the DCB flag bits are one 32-bit word");

DWORD Milliseconds(std::chrono::milliseconds value)
{
    return static_cast<DWORD>(value.count());
}

}  // namespace

DCB LinkCommState(const DCB& read)
{
    DCB settings = read;
    settings.BaudRate = LinkBaudRate;
    settings.ByteSize = LinkByteSize;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    std::memcpy(reinterpret_cast<unsigned char*>(&settings) + FlagsOffset, &LinkFlagsWord,
                sizeof LinkFlagsWord);
    return settings;
}

std::uint32_t FlagsWord(const DCB& settings)
{
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&settings) + FlagsOffset, sizeof word);
    return word;
}

COMMTIMEOUTS ToCommTimeouts(const CommTimeouts& profile)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = Milliseconds(profile.ReadIntervalTimeout);
    timeouts.ReadTotalTimeoutMultiplier = Milliseconds(profile.ReadTotalTimeoutMultiplier);
    timeouts.ReadTotalTimeoutConstant = Milliseconds(profile.ReadTotalTimeoutConstant);
    timeouts.WriteTotalTimeoutMultiplier = Milliseconds(profile.WriteTotalTimeoutMultiplier);
    timeouts.WriteTotalTimeoutConstant = Milliseconds(profile.WriteTotalTimeoutConstant);
    return timeouts;
}

COMMTIMEOUTS WithReadLimits(COMMTIMEOUTS inForce, const CommTimeouts& profile)
{
    inForce.ReadIntervalTimeout = Milliseconds(profile.ReadIntervalTimeout);
    inForce.ReadTotalTimeoutMultiplier = Milliseconds(profile.ReadTotalTimeoutMultiplier);
    inForce.ReadTotalTimeoutConstant = Milliseconds(profile.ReadTotalTimeoutConstant);
    return inForce;
}

}  // namespace serial
