// Composing and checking the link's termios settings.
// Every input and output translation is off so that all 256 byte values pass.
#include "serial/posix/LineSettings.h"

namespace serial {

termios LinkLineSettings(const termios& read)
{
    termios settings = read;
    settings.c_iflag = 0;  // no parity check, no strip, no CR/NL mapping, no XON/XOFF
    settings.c_oflag = 0;  // no output processing
    settings.c_lflag = 0;  // no canonical mode, echo or signals
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    return settings;
}

bool HoldsLinkLineSettings(const termios& settings)
{
    return cfgetospeed(&settings) == B19200 && cfgetispeed(&settings) == B19200 &&
           (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
           (settings.c_cflag & CREAD) != 0 && (settings.c_iflag & (IXON | IXOFF | ISTRIP)) == 0;
}

termios WithImmediateReads(const termios& settings)
{
    termios immediate = settings;
    immediate.c_cc[VMIN] = 0;
    immediate.c_cc[VTIME] = 0;
    return immediate;
}

}  // namespace serial
