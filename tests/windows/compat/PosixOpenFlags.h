// Forced into the Windows build while the HEX line reader opens its file with POSIX flags:
// the Windows C library has no O_CLOEXEC or O_NOCTTY, and the file must open in binary mode.
#pragma once

#include <fcntl.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY O_BINARY
#endif
