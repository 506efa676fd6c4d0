// The image one board receives, as a HEX file of its own: the file's lines as a
// download reads them, with the board's own words patched in, put whole in place.
#pragma once

#include "download/ImagePatch.h"

#include <string>

namespace cli {

struct BoardImage {
    std::string text;     // the lines, each ending with CR LF; empty when `problem` is set
    std::string problem;  // why there is none: "a download stops at line 7", a read error, ...
};

// The lines a download sends of `hexPath`, each data record through PatchedLine, up to
// and with its end record (one is added where the file has none, as the download's
// end command closes the image); lines after it are never read. Every byte of every
// patched word must land in a record.
BoardImage MakeBoardImage(const std::string& hexPath, const download::ImagePatch& patch);

// The file `path` will be written to first: PATH.new, beside it.
std::string BoardImageNewPath(const std::string& path);

// Puts `text` at `path` whole or not at all: written to BoardImageNewPath, synced,
// renamed over `path`, the folder synced. Empty when done, else the system's reason.
std::string WriteBoardImage(const std::string& path, const std::string& text);

}  // namespace cli
