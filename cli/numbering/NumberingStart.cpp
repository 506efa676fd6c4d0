// The checks of a numbered run before its first board.
#include "cli/numbering/NumberingStart.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/numbering/SerialCoverage.h"
#include "cli/numbering/SerialFile.h"
#include "cli/numbering/SerialWords.h"

namespace cli {

NumberingStart StartNumbering(const CommandLine& line, std::ostream& err)
{
    NumberingStart start;
    if (!line.serial)
        return start;
    const SerialLayout& layout = *line.serial;
    const SerialCoverage coverage = CheckSerialCoverage(line.hexPath, layout);
    if (!coverage.readError.empty())
        return start;
    if (!coverage.problem.empty()) {
        err << ProgramPrefix() << SerialRefusal(line.hexPath, layout, coverage) << '\n' << std::flush;
        start.refusal = ExitHexFile;
        return start;
    }
    const std::string file = PrintableName(line.serialFile);
    if (line.serialStart) {
        const std::string why = CreateSerialFile(line.serialFile, *line.serialStart);
        if (!why.empty()) {
            err << ProgramPrefix() << "cannot make the serial file " << file << ": " << why
                << "; nothing was sent.\n"
                << std::flush;
            start.refusal = ExitUsage;
            return start;
        }
    }
    const SerialTake next = PeekSerial(line.serialFile);
    if (!next.number) {
        err << ProgramPrefix() << "the serial file " << file << " " << next.problem << "; nothing was sent.\n"
            << std::flush;
        start.refusal = ExitUsage;
        return start;
    }
    const std::string fit = SerialFitProblem(*next.number, layout);
    if (!fit.empty()) {
        err << ProgramPrefix() << "serial number " << *next.number << " of " << file << " " << fit
            << "; nothing was sent.\n"
            << std::flush;
        start.refusal = ExitHexFile;
        return start;
    }
    start.next = *next.number;
    return start;
}

}  // namespace cli
