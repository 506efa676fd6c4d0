// A board's image written out: the download's reading of the file, its patch, and a
// new file renamed into place.
#include "cli/numbering/BoardImage.h"

#include "cli/numbering/SerialFileCalls.h"
#include "download/HexLineReader.h"
#include "download/LineKind.h"
#include "download/RunError.h"

namespace cli {
namespace {

constexpr const char* LineBreak = "\r\n";
constexpr const char* EndRecord = ":00000001FF";

}  // namespace

BoardImage MakeBoardImage(const std::string& hexPath, const download::ImagePatch& patch)
{
    BoardImage image;
    download::PatchedBytes patched;
    bool endSeen = false;
    try {
        download::HexLineReader reader(hexPath);
        reader.Open();
        std::string line;
        for (std::uint64_t number = 1; !reader.AtEnd() && !endSeen; ++number) {
            reader.ReadLine(line);
            const download::LineKind kind = download::ClassifyLine(line);
            if (kind == download::LineKind::Bad) {
                image.problem =
                    "a download stops at line " + std::to_string(number) + " with \"Hex file ERROR.\"";
                break;
            }
            endSeen = kind == download::LineKind::End;
            image.text += download::PatchedLine(line, patch, patched) + LineBreak;
        }
    } catch (const download::RunError& error) {
        image.problem =
            std::string(error.what()) + (error.Reason().empty() ? "" : " (" + error.Reason() + ")");
    }
    if (image.problem.empty() && !download::EveryWordPatched(patch, patched))
        image.problem =
            "the file changed while it was read: the board's words are not all in its data records";
    if (!image.problem.empty())
        image.text.clear();
    else if (!endSeen)
        image.text += std::string(EndRecord) + LineBreak;
    return image;
}

std::string BoardImageNewPath(const std::string& path)
{
    return path + ".new";
}

std::string WriteBoardImage(const std::string& path, const std::string& text)
{
    const std::string made = BoardImageNewPath(path);
    if (std::string problem = platform::WriteNewFileDurably(made, text, std::nullopt); !problem.empty()) {
        platform::RemoveFileQuietly(made);
        return problem;
    }
    std::string problem;
    if (platform::RenameFile(made, path, true, problem) != platform::Moved::Done) {
        platform::RemoveFileQuietly(made);
        return problem;
    }
    return platform::SyncFolderOf(path);
}

}  // namespace cli
