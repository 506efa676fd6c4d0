// The HEX file's line reader: line breaks, the end-of-file mark, blocks read through
// HexFile, and a line's characters past the kept ones counted but not stored.
#include "download/HexLineReader.h"

#include <utility>

namespace download {
namespace {

constexpr char EndOfFileMark = 0x1A;

}  // namespace

HexLineReader::HexLineReader(std::string path) : path_(std::move(path))
{
}

HexLineReader::~HexLineReader()
{
    Close();
}

void HexLineReader::Open()
{
    Close();
    file_.Open(path_);
}

void HexLineReader::Close() noexcept
{
    file_.Close();
    position_ = filled_ = 0;
    lineLength_ = 0;
    ended_ = false;
}

bool HexLineReader::Fill()
{
    filled_ = 0;
    try {
        filled_ = file_.Read(block_.data(), block_.size());
    } catch (...) {
        Close();
        throw;
    }
    position_ = 0;
    return filled_ > 0;
}

bool HexLineReader::AtEnd()
{
    if (ended_)
        return true;
    if (position_ == filled_ && !Fill()) {
        ended_ = true;
        return true;
    }
    if (block_[position_] == EndOfFileMark)
        ended_ = true;
    return ended_;
}

void HexLineReader::ReadLine(std::string& line)
{
    line.clear();
    lineLength_ = 0;
    if (AtEnd())
        return;
    for (;;) {
        if (position_ == filled_ && !Fill()) {
            ended_ = true;
            return;
        }
        const char c = block_[position_++];
        if (c == '\n')
            return;
        if (c == '\r')
            continue;
        if (line.size() < KeptCharacters)
            line.push_back(c);
        ++lineLength_;
    }
}

}  // namespace download
