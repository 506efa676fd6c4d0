// The program's name, set once at the start from argv[0].
#include "cli/common/ProgramName.h"

#include "cli/common/PrintableText.h"

namespace cli {
namespace {

std::string& Name()
{
    static std::string name = "downloader-cli";
    return name;
}

bool EndsWithExe(std::string_view name)
{
    if (name.size() <= 4)
        return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

}  // namespace

void SetProgramName(std::string_view argv0)
{
    const std::size_t slash = argv0.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    if (EndsWithExe(name))
        name.remove_suffix(4);
    // A name with a line break would forge lines of its own in every message.
    if (!name.empty())
        Name() = PrintableLine(name);
}

const std::string& ProgramName()
{
    return Name();
}

std::string ProgramPrefix()
{
    return Name() + ": ";
}

}  // namespace cli
