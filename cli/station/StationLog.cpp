// Writing the station's log lines: JSON with its escapes, valid UTF-8 whatever the
// names hold, one write and one sync per board through the platform.
#include "cli/station/StationLog.h"

#include "cli/common/ExitCodes.h"
#include "cli/station/DurableAppend.h"

#include <cstdio>

namespace cli {
namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t Utf8Length(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, the UTF-16 surrogates and code points past U+10FFFF are no UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

std::string Number(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escape[8];
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
            ++i;
        } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
            json.append(text, i, length);
            i += length;
        } else {
            std::snprintf(escape, sizeof escape, "\\\\x%02x", byte);
            json += escape;
            ++i;
        }
    }
    return json + "\"";
}

std::string FormatBoardRecord(const BoardRecord& r)
{
    std::string line = "{";
    const auto field = [&line](const char* name, const std::string& json) {
        if (line.size() > 1)
            line += ',';
        line += '"';
        line += name;
        line += "\":";
        line += json;
    };
    field("time", JsonString(r.time));
    field("station", JsonString(r.station));
    field("port", JsonString(r.port));
    field("device", JsonString(r.device));
    field("usb_serial", r.usbSerial.empty() ? "null" : JsonString(r.usbSerial));
    field("file", JsonString(r.hexPath));
    field("sha256", JsonString(r.sha256));
    field("board", std::to_string(r.board));
    field("serial", r.serial ? std::to_string(*r.serial) : "null");
    field("outcome", JsonString(std::string(ResultName(r.code))));
    field("code", std::to_string(r.code));
    field("seconds", Number("%.3f", r.seconds));
    field("records_sent", std::to_string(r.recordsSent));
    field("records_acknowledged", std::to_string(r.recordsAcknowledged));
    field("message", JsonString(r.message));
    return line + "}\n";
}

std::string AppendBoardRecord(const std::string& path, const BoardRecord& record)
{
    return platform::AppendDurably(path, FormatBoardRecord(record));
}

}  // namespace cli
