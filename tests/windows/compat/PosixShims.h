// Forced into every file of the Windows build: stand-ins for the Linux-only calls
// that app/AppPaths.cpp, app/IniFile.cpp and download/HexLineReader.cpp still make.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

// The Windows C library has none of these flags; files must open in binary mode.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY O_BINARY
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY O_BINARY
#endif

// /proc/self/exe does not exist: the executable's path is not known this way.
inline ssize_t readlink(const char*, char*, std::size_t)
{
    errno = ENOSYS;
    return -1;
}

inline char* realpath(const char* path, char* resolved) { return _fullpath(resolved, path, _MAX_PATH); }
inline int fsync(int fd) { return _commit(fd); }
// Windows files carry no POSIX owner or mode bits beyond read-only.
inline int fchmod(int, unsigned) { return 0; }
inline int fchown(int, int, int) { return 0; }
inline int geteuid() { return 0; }
inline int getegid() { return 0; }
#endif
