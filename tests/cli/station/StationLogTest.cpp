// The station's log lines read back by a small JSON reader written here: every field
// is there with its value, names that hold quotes, control characters or bytes that
// are no UTF-8 still give one valid line, and lines are appended, never replaced nor
// left in part.
#include "cli/station/StationLog.h"

#include "cli/common/ExitCodes.h"
#include "tests/cli/process/CliProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <map>
#include <sstream>

namespace cli {
namespace {

// A flat JSON object of strings, numbers and null, as RFC 8259 writes them; each value
// is kept as its decoded text (null as the word). Fails the test on anything else.
class FlatJson {
public:
    explicit FlatJson(const std::string& text) : text_(text) {}

    std::map<std::string, std::string> Read()
    {
        std::map<std::string, std::string> fields;
        Expect('{');
        while (true) {
            const std::string name = String();
            Expect(':');
            fields[name] = Peek() == '"' ? String() : Bare();
            if (Peek() == ',') {
                ++at_;
                continue;
            }
            Expect('}');
            break;
        }
        EXPECT_EQ(at_, text_.size()) << "text after the object";
        return fields;
    }

private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Expect(char c)
    {
        ASSERT_EQ(Peek(), c) << "at " << at_ << " of " << text_;
        ++at_;
    }
    std::string Bare()
    {
        std::string value;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}')
            value += text_[at_++];
        const bool number = !value.empty() && value.find_first_not_of("0123456789.-") == std::string::npos;
        EXPECT_TRUE(number || value == "null") << value;
        return value;
    }
    std::string String()
    {
        std::string value;
        Expect('"');
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            EXPECT_GE(byte, 0x20) << "a raw control character";
            if (text_[at_] != '\\') {
                value += text_[at_++];
                continue;
            }
            const char escape = text_.at(++at_);
            ++at_;
            switch (escape) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case '/': value += '/'; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'u': {
                const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                EXPECT_LT(code, 0x80U) << "only ASCII escapes are expected here";
                value += static_cast<char>(code);
                break;
            }
            default: ADD_FAILURE() << "bad escape " << escape;
            }
        }
        Expect('"');
        return value;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// Whether `text` is well-formed UTF-8 (RFC 3629), checked byte by byte.
bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && b < 0xC2) || (n == 4 && b > 0xF4))
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        if (n == 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0))
                return false;
        }
        i += n;
    }
    return true;
}

BoardRecord SampleRecord()
{
    BoardRecord r;
    r.time = "2026-12-17T05:40:12+01:00";
    r.station = "bench-1";
    r.port = "COM3";
    r.device = "/dev/ttyUSB0";
    r.usbSerial = "A50285BI";
    r.hexPath = "/home/op/fw.hex";
    r.sha256 = std::string(64, 'a');
    r.board = 12;
    r.code = ExitWriteFailed;
    r.seconds = 13.2341;
    r.recordsSent = 148;
    r.recordsAcknowledged = 147;
    r.message = "Write Failed.";
    return r;
}

TEST(BoardRecordLine, HoldsEveryFieldOnOneLine)
{
    const std::string line = FormatBoardRecord(SampleRecord());
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const std::map<std::string, std::string> f = FlatJson(line.substr(0, line.size() - 1)).Read();
    const std::map<std::string, std::string> expected = {{"time", "2026-12-17T05:40:12+01:00"},
                                                         {"station", "bench-1"},
                                                         {"port", "COM3"},
                                                         {"device", "/dev/ttyUSB0"},
                                                         {"usb_serial", "A50285BI"},
                                                         {"file", "/home/op/fw.hex"},
                                                         {"sha256", std::string(64, 'a')},
                                                         {"board", "12"},
                                                         {"serial", "null"},
                                                         {"outcome", "write failed"},
                                                         {"code", "1"},
                                                         {"seconds", "13.234"},
                                                         {"records_sent", "148"},
                                                         {"records_acknowledged", "147"},
                                                         {"message", "Write Failed."}};
    EXPECT_EQ(f, expected);
}

TEST(BoardRecordLine, AnUnknownSerialNumberIsNull)
{
    BoardRecord r = SampleRecord();
    r.usbSerial.clear();
    const std::string line = FormatBoardRecord(r);
    EXPECT_EQ(FlatJson(line.substr(0, line.size() - 1)).Read().at("usb_serial"), "null");
}

// A board that took a serial number keeps it in its line, as a JSON number, also
// when it failed: the number is used.
TEST(BoardRecordLine, ANumberedBoardHoldsItsSerialNumber)
{
    BoardRecord r = SampleRecord();
    for (const std::uint64_t number :
         {std::uint64_t{0}, std::uint64_t{1042}, std::uint64_t{18446744073709551614u}}) {
        r.serial = number;
        const std::string line = FormatBoardRecord(r);
        EXPECT_EQ(FlatJson(line.substr(0, line.size() - 1)).Read().at("serial"), std::to_string(number));
    }
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string decoded;  // what a JSON reader gets back
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, GiveOneValidUtf8LineThatReadsBackAsThePrintedName)
{
    const EscapeCase& c = GetParam();
    BoardRecord r = SampleRecord();
    r.hexPath = c.text;
    const std::string line = FormatBoardRecord(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "a line break inside the record";
    EXPECT_TRUE(IsUtf8(line));
    EXPECT_EQ(FlatJson(line.substr(0, line.size() - 1)).Read().at("file"), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Names, Escapes,
                         ::testing::Values(EscapeCase{"Plain", "fw.hex", "fw.hex"},
                                           EscapeCase{"QuoteAndBackslash", "a\"b\\c.hex", "a\"b\\c.hex"},
                                           EscapeCase{"LineBreakAndTab", "a\nb\tc\x7f", "a\nb\tc\x7f"},
                                           EscapeCase{"Utf8PassesWhole", "f\xc3\xbcr-\xe2\x82\xac.hex",
                                                      "f\xc3\xbcr-\xe2\x82\xac.hex"},
                                           EscapeCase{"Latin1ByteIsEscaped", "f\xfcr.hex", "f\\xfcr.hex"},
                                           EscapeCase{"CutSequenceIsEscaped", "a\xe2\x82", "a\\xe2\\x82"},
                                           EscapeCase{"OverlongSlashIsEscaped", "a\xc0\xaf", "a\\xc0\\xaf"},
                                           EscapeCase{"SurrogateIsEscaped", "a\xed\xa0\x80",
                                                      "a\\xed\\xa0\\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogFile, AppendsLinesAndRefusesWhatIsNoRegularFile)
{
    const testing::TempFolder folder;
    const std::string path = folder.Write("station.jsonl", "earlier line\n");
    BoardRecord first = SampleRecord();
    first.board = 1;
    BoardRecord second = SampleRecord();
    second.board = 2;
    EXPECT_EQ(AppendBoardRecord(path, first), "");
    EXPECT_EQ(AppendBoardRecord(path, second), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier line\n" + FormatBoardRecord(first) + FormatBoardRecord(second));

    // Neither blocks: a FIFO with no reader would hold a plain open for ever.
    EXPECT_NE(AppendBoardRecord(folder.Path().string(), first), "");
    const std::string fifo = (folder.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(AppendBoardRecord(fifo, first), "");
    EXPECT_NE(AppendBoardRecord((folder.Path() / "no-such-folder" / "log").string(), first), "");
}

// A file size limit for this process while it lives: the kernel then takes part of
// a write that crosses it and refuses the rest, as a disk that fills up does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

TEST(LogFile, ALineTheFileCannotTakeWholeLeavesNoPartOfIt)
{
    const testing::TempFolder folder;
    const std::string earlier = "earlier line\n";
    const std::string path = folder.Write("station.jsonl", earlier);
    const BoardRecord record = SampleRecord();
    ASSERT_GT(FormatBoardRecord(record).size(), 20U);
    std::string why;
    {
        const FileSizeLimit limit(earlier.size() + 20);  // room for part of the line only
        ASSERT_TRUE(limit.Ok());
        why = AppendBoardRecord(path, record);
    }
    EXPECT_NE(why, "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), earlier);
    // The next line starts where the cut one did.
    EXPECT_EQ(AppendBoardRecord(path, record), "");
    std::ifstream again(path);
    std::stringstream after;
    after << again.rdbuf();
    EXPECT_EQ(after.str(), earlier + FormatBoardRecord(record));
}

}  // namespace
}  // namespace cli
