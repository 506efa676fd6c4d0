// The station's log: one JSON object a line for every board, appended and synced to
// disk as soon as the board ends, so that a crash loses at most the board in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// One board as the log keeps it. Texts are kept as the program saw them; the log
// line escapes what JSON must.
struct BoardRecord {
    std::string time;       // when the board ended: local time, ISO 8601 with its zone
    std::string station;    // this machine's name
    std::string port;       // the port as named (-p, or the saved one)
    std::string device;     // the device that name opens
    std::string usbSerial;  // the USB adapter's serial number; empty: not known (null)
    std::string hexPath;
    std::string sha256;     // of the HEX file, taken when the station started
    std::size_t board = 0;  // from 1
    // The serial number the board took (--serial); none: null. A failed board keeps it.
    std::optional<std::uint64_t> serial;
    int code = 0;  // the board's exit code; its name is the outcome
    double seconds = 0;
    std::size_t recordsSent = 0;
    std::size_t recordsAcknowledged = 0;
    std::string message;  // the run's last status text
};

// The record as one line of JSON, with its line break:
// {"time":"...","station":"...","port":"...","device":"...","usb_serial":null,
//  "file":"...","sha256":"...","board":3,"serial":1042,"outcome":"written","code":0,"seconds":13.21,
//  "records_sent":300,"records_acknowledged":300,"message":"File Written Correctly."}
// Bytes that are no UTF-8 are written as the text \xHH, as the program prints them.
std::string FormatBoardRecord(const BoardRecord& record);

// JSON's string form of `text`: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);

// Appends the line for `record` to the log at `path` and syncs it; empty when it is
// on disk, else why not.
std::string AppendBoardRecord(const std::string& path, const BoardRecord& record);

}  // namespace cli
