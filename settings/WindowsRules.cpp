// Command-line splitting, AppDir and the file-name part by the Windows rules; no
// system call, so the rules are tested on every platform.
#include "settings/WindowsRules.h"

namespace settings {
namespace {

constexpr char Quote = '"';

bool IsSeparator(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

bool IsPathDelimiter(char c)
{
    return c == '\\' || c == ':';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text, const LeadByteTest& isLeadByte)
{
    // The text ends at its first NUL, as a C string does.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> arguments;
    std::size_t i = 0;
    for (;;) {
        // Separators and empty quoted pairs before an argument.
        for (;;) {
            while (i < text.size() && IsSeparator(text[i]))
                ++i;
            if (i + 1 < text.size() && text[i] == Quote && text[i + 1] == Quote)
                i += 2;
            else
                break;
        }
        if (i >= text.size())
            return arguments;

        std::string argument;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsSeparator(text[i]))) {
            const char c = text[i];
            if (isLeadByte && isLeadByte(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
                argument.append(text.substr(i, 2));
                i += 2;
            } else if (c == Quote) {
                quoted = !quoted;
                ++i;
            } else {
                argument.push_back(c);
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string WindowsAppDir(std::string_view executablePath)
{
    const std::size_t last = executablePath.find_last_of("\\:");
    if (last == std::string_view::npos)
        return {};
    std::string dir(executablePath.substr(0, last + 1));
    if (executablePath[last] == '\\' && (last == 0 || !IsPathDelimiter(executablePath[last - 1])))
        dir.pop_back();
    if (dir.size() > 3)
        dir.push_back('\\');
    return dir;
}

std::string WindowsFileNamePart(std::string_view path)
{
    const std::size_t last = path.find_last_of("\\:");
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

}  // namespace settings
