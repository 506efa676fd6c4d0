// The station loop over the single-port run: the same checks, engine and exit codes
// as one download, board after board, with what lies between two boards.
#include "cli/station/Station.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/numbering/NumberingStart.h"
#include "cli/numbering/SerialFile.h"
#include "cli/numbering/SerialWords.h"
#include "cli/run/HexCheck.h"
#include "cli/run/Sha256.h"
#include "cli/run/SinglePortRun.h"
#include "cli/station/DurableAppend.h"
#include "cli/station/HostName.h"
#include "cli/station/InputLines.h"
#include "cli/station/NextBoardWait.h"
#include "cli/station/StationLog.h"
#include "cli/station/TimeStamp.h"
#include "cli/trace/TraceFile.h"
#include "download/FileCheck.h"
#include "serial/PortDiscovery.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace cli {
namespace {

// The serial number of the USB adapter behind `device`, where it has one.
std::string UsbSerialOf(const std::string& device)
{
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(device, error);
    for (const serial::DiscoveredPort& port : serial::PortDiscovery().List()) {
        std::error_code other;
        const bool same =
            port.device == device ||
            (!error && std::filesystem::weakly_canonical(port.device, other) == wanted && !other);
        if (same && port.usb)
            return port.usb->serial;
    }
    return {};
}

std::string Prompt(std::size_t board, int code, bool terminal)
{
    std::string text = "Board " + std::to_string(board);
    text += code == ExitWritten ? " written. " : " failed (" + std::string(ResultName(code)) + "). ";
    if (terminal)
        return text + (code == ExitWritten ? "Connect the next board and press Enter; Ctrl-C ends."
                                           : "Connect the next board, or keep this one to try again, and "
                                             "press Enter; Ctrl-C ends.");
    return text + "Waiting for the next board: a line on standard input starts it; end of input ends.";
}

class Station {
public:
    Station(const StationRequest& request, std::ostream& err, std::ostream& report)
        : request_(request), line_(request.line), err_(err), report_(report)
    {
        portName_ = line_.ports.empty() ? request.settings.port : line_.ports.front();
        if (!line_.repeat)
            return;
        // A station waits for its boards as long as it takes, unless told otherwise.
        if (!line_.searchTimeoutGiven)
            line_.searchTimeout = std::chrono::seconds{0};
        // and for its port, which may come only with the first board.
        if (!line_.waitPort)
            line_.waitPort = std::chrono::seconds{0};
    }

    RunReport Single()
    {
        if (!Start()) {
            RunReport refused;
            refused.code = *result_.stopCode;
            return refused;
        }
        RunReport run = RunBoard(1, 0);
        if (!Log(1, run))
            run.code = ExitUsage;
        return run;
    }

    StationResult Run()
    {
        if (!Start())
            return result_;
        for (std::size_t board = 1;; ++board) {
            if (board > 1 && !SameImage())
                break;
            // Lines already there when the board starts stay for the waits to come.
            // They are counted before a parent hears of the board, so that every line
            // it sends for this search comes beyond them.
            const std::size_t keep = platform::PendingInputLines();
            if (line_.childReport)
                Tell(StationBoardLine, ' ' + std::to_string(board));
            const RunReport run = RunBoard(board, keep);
            // A number taken is used, whatever became of the board: the log keeps it.
            const bool numbered = boardSerial_.has_value();
            // An interrupt before any record was sent touched no board: nothing is
            // logged for it, and the station ends as interrupted.
            if (run.code == ExitInterrupted && run.records == 0 && !numbered) {
                result_.interruptedInBoard = true;
                break;
            }
            // A number that could not be had, or does not fit, fails every board alike.
            if (imageRefused_) {
                if (numbered) {
                    result_.Count(run);
                    Log(board, run);
                }
                result_.stopCode = run.code;
                break;
            }
            // A command line the run refuses (a trace file in the way) is refused for
            // every board alike: no board was touched.
            if (run.code == ExitUsage) {
                result_.stopCode = ExitUsage;
                break;
            }
            result_.Count(run);
            const bool logged = Log(board, run);
            err_ << TallyLine(board, run, result_, boardSerial_) << '\n' << std::flush;
            if (run.code == ExitInterrupted) {
                result_.interruptedInBoard = true;
                break;
            }
            if (!logged || !SameImage())
                break;
            if (!NextBoardComes(board, run.code))
                break;
        }
        return result_;
    }

private:
    // The digest of the image, the log's first test and the opening line; false when
    // the station cannot start.
    bool Start()
    {
        std::string problem;
        const std::optional<std::string> digest = Sha256OfFile(line_.hexPath, problem);
        // A single run tells an unreadable file as any run does, and logs it so.
        if (!digest && line_.repeat) {
            err_ << ProgramPrefix() << PrintableName(line_.hexPath) << ": " << problem << '\n' << std::flush;
            result_.stopCode = ExitHexFile;
            return false;
        }
        sha256_ = digest.value_or(std::string());
        // The check a single download makes, once for the batch: a damaged file
        // stops the station before its first board.
        if (line_.repeat) {
            const download::CheckResult check = download::CheckHexFile(line_.hexPath);
            if (check.Damage() > 0) {
                err_ << FormatDamage(line_.hexPath, check, line_.force) << std::flush;
                if (!line_.force) {
                    result_.stopCode = ExitHexFile;
                    return false;
                }
            }
        }
        const NumberingStart numbering = StartNumbering(line_, err_);
        if (numbering.refusal) {
            result_.stopCode = *numbering.refusal;
            return false;
        }
        if (!line_.logPath.empty()) {
            const std::string why = platform::AppendDurably(line_.logPath, {});
            if (!why.empty()) {
                err_ << ProgramPrefix() << "cannot write the log " << PrintableName(line_.logPath) << ": "
                     << why << '\n'
                     << std::flush;
                result_.stopCode = ExitUsage;
                return false;
            }
        }
        if (line_.repeat && !line_.quiet)
            err_ << "Station on " << PrintableName(portName_) << ": " << PrintableName(line_.hexPath)
                 << " (SHA-256 " << sha256_ << "), one board after another.\n"
                 << std::flush;
        if (line_.serial && !line_.quiet)
            err_ << "Serial numbers from " << PrintableName(line_.serialFile) << ", next " << numbering.next
                 << ", in words " << SerialWordsText(*line_.serial) << " ("
                 << SerialFormatName(line_.serial->format) << ").\n"
                 << std::flush;
        return true;
    }

    // `keep`: the lines on standard input that were there before the board started.
    RunReport RunBoard(std::size_t board, std::size_t keep)
    {
        CommandLine boardLine = line_;
        if (line_.repeat) {
            // Each board's trace in its own file, so that the last board's does not
            // take the place of the others'.
            if (!boardLine.tracePath.empty())
                boardLine.tracePath = TracePathFor(boardLine.tracePath, "board" + std::to_string(board));
            if (!line_.quiet)
                err_ << "Board " << board << ":\n" << std::flush;
        }
        // A board that does not answer is given up by a line that comes during its
        // search; a station of several ports gets such a line from its parent, which
        // sends one to every station still searching when the operator's line comes.
        // The digest the log gives every board is the one the board's own check must find.
        std::function<bool()> giveUp;
        if (line_.repeat)
            giveUp = [keep] { return platform::TakeInputLineBeyond(keep); };
        boardSerial_.reset();
        imageRefused_.reset();
        SinglePortRequest run{boardLine,
                              request_.settings,
                              request_.terminal,
                              request_.interrupted,
                              request_.settingsPath,
                              line_.repeat,
                              std::move(giveUp),
                              sha256_};
        if (line_.serial)
            run.boardImage = [this](const std::function<void(std::string_view)>& show) {
                return TakeNumber(show);
            };
        if (line_.childReport)
            run.writing = [this] { Tell(StationWritingLine); };
        RunReport report = RunSinglePort(run, err_);
        if (imageRefused_)
            report.code = *imageRefused_;
        return report;
    }

    // The board's number, taken from the file once its bootloader has answered: from
    // then on it is used, whatever becomes of the board.
    std::optional<download::ImagePatch> TakeNumber(const std::function<void(std::string_view)>& show)
    {
        const std::string file = PrintableName(line_.serialFile);
        const SerialTake take = TakeSerial(line_.serialFile);
        if (!take.number) {
            show(ProgramPrefix() + "the serial file " + file + " " + take.problem + "; nothing was sent.");
            imageRefused_ = ExitUsage;
            return std::nullopt;
        }
        boardSerial_ = *take.number;
        result_.NoteSerial(*take.number);
        const std::string fit = SerialFitProblem(*take.number, *line_.serial);
        if (!fit.empty()) {
            show(ProgramPrefix() + "serial number " + std::to_string(*take.number) + " of " + file + " " +
                 fit + "; nothing was sent.");
            imageRefused_ = ExitHexFile;
            return std::nullopt;
        }
        show("Serial number " + std::to_string(*take.number) + ".");
        return SerialPatch(*take.number, *line_.serial);
    }

    // The file must still be the image of board 1: one batch never mixes two.
    bool SameImage()
    {
        std::string problem;
        const std::optional<std::string> digest = Sha256OfFile(line_.hexPath, problem);
        if (digest && *digest == sha256_)
            return true;
        if (digest)
            err_ << ProgramPrefix() << PrintableName(line_.hexPath)
                 << " changed since board 1: start again to program the new image.\n";
        else
            err_ << ProgramPrefix() << PrintableName(line_.hexPath) << ": " << problem
                 << "; the station stops.\n";
        err_ << std::flush;
        result_.stopCode = ExitHexFile;
        return false;
    }

    bool Log(std::size_t board, const RunReport& run)
    {
        if (line_.logPath.empty())
            return true;
        BoardRecord record;
        record.time = platform::LocalTimeStamp();
        record.station = platform::HostName();
        record.port = portName_;
        record.device = serial::PortDiscovery().Probe(portName_, request_.settings.ports).device;
        record.usbSerial = UsbSerialOf(record.device);
        record.hexPath = line_.hexPath;
        record.sha256 = sha256_;
        record.board = board;
        record.code = run.code;
        record.seconds = run.seconds;
        record.recordsSent = run.records;
        record.recordsAcknowledged = run.acknowledged;
        record.message = run.lastMessage;
        record.serial = boardSerial_;
        const std::string why = AppendBoardRecord(line_.logPath, record);
        if (why.empty())
            return true;
        err_ << ProgramPrefix() << "cannot write the log " << PrintableName(line_.logPath) << ": " << why
             << (line_.repeat ? "; the station stops before the next board.\n" : ".\n") << std::flush;
        result_.stopCode = ExitUsage;
        return false;
    }

    bool NextBoardComes(std::size_t board, int code)
    {
        // Keys pressed during the board, and a parent's line meant for an earlier
        // wait or for a search that had ended, must not start the next search on the
        // board just written.
        if (request_.inputTerminal || line_.childReport)
            platform::DiscardPendingInput();
        if (line_.childReport)
            Tell(StationWaitingLine);
        else if (request_.inputTerminal || !line_.quiet)
            err_ << Prompt(board, code, request_.inputTerminal) << '\n' << std::flush;

        const serial::PortDiscovery discovery;
        const serial::PortMap& map = request_.settings.ports;
        const NextBoard next = WaitForNextBoard(NextBoardRequest{
            .probe = [&] { return discovery.Probe(portName_, map); },
            .input = platform::WaitForInputLine,
            .interrupted = request_.interrupted,
            .comeBackLimit = line_.waitPort,
            .gone =
                [&](const std::string& device) {
                    if (line_.childReport)
                        Tell(StationAwayLine);
                    if (!line_.quiet)
                        err_ << PrintableName(device)
                             << " went away: waiting for it to come back with the next board.\n"
                             << std::flush;
                },
            .back =
                [&](const std::string& device) {
                    if (!line_.quiet)
                        err_ << PrintableName(device) << " is back.\n" << std::flush;
                },
        });
        if (next == NextBoard::PortLost) {
            err_ << ProgramPrefix() << PrintableName(portName_) << " did not come back within "
                 << line_.waitPort->count() << " s; the station stops.\n"
                 << std::flush;
            result_.stopCode = ExitPortNotOpened;
        }
        return next == NextBoard::Ready;
    }

    // A line for the parent of a station that is one port of several.
    void Tell(std::string_view what, const std::string& detail = {})
    {
        report_ << what << detail << '\n' << std::flush;
    }

    const StationRequest& request_;
    CommandLine line_;
    std::ostream& err_;
    std::ostream& report_;
    std::string portName_;
    std::string sha256_;
    StationResult result_;
    std::optional<std::uint64_t> boardSerial_;  // the number the board being run took
    std::optional<int> imageRefused_;           // the board was refused its number: with this code
};

}  // namespace

StationResult RunStation(const StationRequest& request, std::ostream& err, std::ostream& report)
{
    return Station(request, err, report).Run();
}

RunReport RunLoggedDownload(const StationRequest& request, std::ostream& err)
{
    // A single run tells its parent nothing but its report line, which main writes.
    return Station(request, err, err).Single();
}

}  // namespace cli
