// The numbers of the program's resources, shared by the resource script and the code
// that loads them: macros, since the resource compiler reads no C++.
#pragma once

// The first icon group of the program is the one Explorer and the taskbar show.
#define DOWNLOADER_ICON_WINDOW 1
#define DOWNLOADER_ICON_CANCEL 11
#define DOWNLOADER_ICON_CLOSE 12
#define DOWNLOADER_ICON_WRITE 13
