// The dry run of a numbered station: the checks of its start, the board's words, and
// its image written out in place of a download.
#include "cli/station/ImageRun.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/numbering/BoardImage.h"
#include "cli/numbering/SerialCoverage.h"
#include "cli/numbering/SerialFile.h"
#include "cli/numbering/SerialWords.h"
#include "cli/run/HexCheck.h"
#include "cli/trace/SameFile.h"
#include "cli/trace/TraceFile.h"
#include "download/FileCheck.h"

namespace cli {
namespace {

constexpr const char* NoImage = "no image written";

// The image, and the file it is first written to, may be none of the files the run
// reads: writing either would replace the HEX file, Loader.INI or the next number.
std::string ImageConflict(const CommandLine& line, const std::string& settingsPath)
{
    for (const std::string& path : {line.writeImagePath, BoardImageNewPath(line.writeImagePath)}) {
        std::string conflict = OutputFileConflict("the image", path, line.hexPath, settingsPath);
        if (conflict.empty() && !line.serialFile.empty() && platform::SameFile(path, line.serialFile))
            conflict = "the image " + PrintableName(path) + " is the serial file " +
                       PrintableName(line.serialFile) + ": choose another path";
        if (!conflict.empty())
            return conflict;
    }
    return {};
}

}  // namespace

int WriteImageRun(const CommandLine& line, const std::string& settingsPath, std::ostream& out,
                  std::ostream& err)
{
    const SerialLayout& layout = *line.serial;
    const std::string hex = PrintableName(line.hexPath);
    const auto refuse = [&](int code, const std::string& sentence) {
        err << ProgramPrefix() << sentence << '\n' << std::flush;
        return code;
    };
    if (const std::string conflict = ImageConflict(line, settingsPath); !conflict.empty())
        return refuse(ExitUsage, conflict);

    // The check a download makes before its port, with --force as it has it there.
    const download::CheckResult check = download::CheckHexFile(line.hexPath);
    if (!check.readError.empty())
        return refuse(ExitHexFile, hex + ": " + check.readError + "; " + NoImage + ".");
    if (check.Damage() > 0) {
        err << FormatDamage(line.hexPath, check, line.force) << std::flush;
        if (!line.force)
            return ExitHexFile;
    }
    const SerialCoverage coverage = CheckSerialCoverage(line.hexPath, layout);
    if (!coverage.readError.empty() || !coverage.problem.empty())
        return refuse(ExitHexFile, SerialRefusal(line.hexPath, layout, coverage, NoImage));

    // The serial file's next number is only looked at, under its lock: it stays there
    // for the next board of a station.
    std::uint64_t number = 0;
    std::string from;
    if (line.serialNumber) {
        number = *line.serialNumber;
    } else {
        const SerialTake next = PeekSerial(line.serialFile);
        if (!next.number)
            return refuse(ExitUsage, "the serial file " + PrintableName(line.serialFile) + " " +
                                         next.problem + "; " + NoImage + ".");
        number = *next.number;
        from = " of " + PrintableName(line.serialFile);
    }
    if (const std::string fit = SerialFitProblem(number, layout); !fit.empty())
        return refuse(ExitHexFile,
                      "serial number " + std::to_string(number) + from + " " + fit + "; " + NoImage + ".");

    const BoardImage image = MakeBoardImage(line.hexPath, SerialPatch(number, layout));
    if (!image.problem.empty())
        return refuse(ExitHexFile, hex + ": " + image.problem + "; " + NoImage + ".");
    if (const std::string why = WriteBoardImage(line.writeImagePath, image.text); !why.empty())
        return refuse(ExitUsage,
                      "cannot write the image " + PrintableName(line.writeImagePath) + ": " + why + ".");
    out << FormatBoardWords(line.hexPath, number, layout) << PrintableName(line.writeImagePath)
        << ": written: the image board " << number << " receives"
        << (line.serialFile.empty()
                ? std::string()
                : " (the next number of " + PrintableName(line.serialFile) + ", not taken)")
        << '\n'
        << std::flush;
    return ExitWritten;
}

}  // namespace cli
