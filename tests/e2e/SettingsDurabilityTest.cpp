// Durability of the settings file: a process killed at random moments of its saves
// always leaves Loader.INI whole, with either the old or the new contents; and saves
// by two processes at once take turns, on either save path.
#include "settings/IniFile.h"
#include "settings/WholeFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int Iterations = 200;
constexpr auto TimeBudget = 60s;
// Enough other lines that one save takes milliseconds (reading, writing and flushing
// the copy to the disk), and few enough that the file stays within the size that is read.
constexpr int OtherLines = 20000;

std::string SettingsWithPort(const std::string& port)
{
    std::string text = "[Setup]\r\nPort=" + port + "\r\n[History]\r\n";
    for (int i = 0; i < OtherLines; ++i)
        text += "Entry" + std::to_string(i) + "=a line the save keeps byte for byte\r\n";
    return text;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The saver process with its standard output on a pipe.
class Saver {
public:
    explicit Saver(const fs::path& settings)
        : saver_(test_support::ChildLaunch{.argv = {SETTINGS_SAVER_EXE, settings.string(), "COM2", "COM1"},
                                           .output = test_support::Stream::Pipe()})
    {
    }

    // True once the saver has said that its saves begin.
    bool Started()
    {
        pollfd ready{saver_.Output(), POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, 10000) == 1 && ::read(saver_.Output(), &byte, 1) == 1;
    }
    // SIGKILL; the signal that ended the process (0 when it had ended by itself).
    int Kill() { return saver_.Kill() == 128 + SIGKILL ? SIGKILL : 0; }

private:
    test_support::ChildProcess saver_;
};

using test_support::TempFolder;

// Removes the copies that killed saves left beside the settings file; their number.
int RemoveUnfinishedCopies(const fs::path& folder, const fs::path& settings)
{
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != settings) {
            fs::remove(entry.path());
            ++removed;
        }
    return removed;
}

// The child's loop calls the same save as the window's shutdown, so every moment
// of its life is a moment of some save; the downloader itself saves once, at the
// end of a life of Qt start-up and a download, where a random kill would rarely
// fall inside the save.
TEST(SettingsDurability, KilledSavesLeaveTheOldOrTheNewFileNeverAPart)
{
    TempFolder folder;
    const fs::path settings = folder.Path() / "Loader.INI";
    const std::string before = SettingsWithPort("COM1");
    const std::string after = SettingsWithPort("COM2");
    ASSERT_LE(after.size(), settings::MaxWholeFileSize);
    std::ofstream(settings, std::ios::binary) << before;

    // How long one save takes here, so that the kills spread over several saves.
    settings::TIniFile probe(settings.string());
    const Clock::time_point probeStart = Clock::now();
    probe.WriteString("Setup", "Port", "COM2");
    probe.WriteString("Setup", "Port", "COM1");
    const auto save = (Clock::now() - probeStart) / 2;
    ASSERT_EQ(ReadAll(settings), before);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(save * 4).count());
    int oldSeen = 0, newSeen = 0, killedMidSave = 0, iterations = 0;
    const Clock::time_point start = Clock::now();
    for (; iterations < Iterations && Clock::now() - start < TimeBudget; ++iterations) {
        Saver saver(settings);
        ASSERT_TRUE(saver.Started());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(saver.Kill(), SIGKILL) << "the saver ended by itself: a save failed";

        const std::string found = ReadAll(settings);
        ASSERT_TRUE(found == before || found == after)
            << "after kill " << iterations + 1 << " the file holds " << found.size() << " bytes, "
            << "neither the old " << before.size() << " nor the new " << after.size();
        (found == before ? oldSeen : newSeen)++;
        if (RemoveUnfinishedCopies(folder.Path(), settings) > 0)
            ++killedMidSave;
    }
    RecordProperty("iterations", iterations);
    RecordProperty("killedMidSave", killedMidSave);
    std::cout << iterations << " kills, " << killedMidSave << " inside a save; the old file " << oldSeen
              << " times, the new one " << newSeen << " times; one save took "
              << std::chrono::duration_cast<std::chrono::microseconds>(save).count() << " us\n";
    EXPECT_GE(iterations, 20);
    // The kills fell inside saves and on both sides of completed ones.
    EXPECT_GT(killedMidSave, 0);
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

constexpr uid_t Nobody = 65534;

// A saver that runs as the unprivileged user and saves a number of times, from when its
// standard input, the gate that all savers of a round share, ends.
class CountedSaver {
public:
    CountedSaver(const fs::path& settings, int gate, const std::string& key, const std::string& a,
                 const std::string& b, int saves)
        : saver_(test_support::ChildLaunch{
              .argv = {SETTINGS_SAVER_EXE, settings.string(), a, b, std::to_string(saves), key},
              .input = test_support::Stream::Descriptor(gate),
              // Not the gate's other end either: the gate must end.
              .onlyStandardDescriptors = true,
              .user = Nobody})
    {
    }

    // The saver's exit code; -1 when it did not exit by itself.
    int Wait()
    {
        // Only bounds a hang.
        const std::optional<int> code = saver_.Wait(TimeBudget);
        return code && *code < 128 ? *code : -1;
    }

private:
    test_support::ChildProcess saver_;
};

std::string TurnsSettings(const std::string& port, const std::string& baud)
{
    std::string text = "[Setup]\r\nPort=" + port + "\r\nBaud=" + baud + "\r\n; kept\r\n[History]\r\n";
    for (int i = 0; i < 2000; ++i)
        text += "Entry" + std::to_string(i) + "=a line the save keeps byte for byte\r\n";
    return text + "[Ports]\r\nCOM2=/dev/ttyUSB1\r\n";
}

// Two processes save at the same moment, again and again, values of different lengths
// into different keys of one file, as two windows closed together do. Each save
// holds the file's lock from its reading to its replacement, so after every round the
// file holds both savers' last values and every other byte as it was: never a part of
// a file, a cut line, bytes from a longer version, or one saver's value lost to the
// other's rename.
struct TurnsCase {
    const char* name;
    bool folderTakesNewFiles;  // the save goes by rename, else in place
};

void PrintTo(const TurnsCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavesTakeTurns : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(SavesTakeTurns, TwoSaversAtOnceLeaveBothLastValuesWhole)
{
    constexpr int Rounds = 20;
    constexpr int SavesEach = 10;  // even: the last value of each saver is its second
    TempFolder folder;
    const fs::path settings = folder.Path() / "Loader.INI";
    ::chmod(folder.Path().c_str(), 0755);
    if (GetParam().folderTakesNewFiles) {
        ASSERT_EQ(::chown(folder.Path().c_str(), Nobody, Nobody), 0);
    }
    const std::string start = TurnsSettings("COM1", "1200");
    const std::string expected = TurnsSettings("/dev/ttyUSB12", "115200");
    std::ofstream(settings, std::ios::binary) << start;
    ASSERT_EQ(::chown(settings.c_str(), Nobody, Nobody), 0);

    for (int round = 1; round <= Rounds; ++round) {
        std::ofstream(settings, std::ios::binary | std::ios::trunc) << start;
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        CountedSaver port(settings, gate[0], "Port", "COM2", "/dev/ttyUSB12", SavesEach);
        CountedSaver baud(settings, gate[0], "Baud", "9600", "115200", SavesEach);
        ::close(gate[0]);
        ::close(gate[1]);  // both start now
        EXPECT_EQ(port.Wait(), 0) << "round " << round << ": a save of the port failed";
        EXPECT_EQ(baud.Wait(), 0) << "round " << round << ": a save of the baud rate failed";

        const std::string found = ReadAll(settings);
        const std::size_t nul = found.find('\0');
        ASSERT_TRUE(found == expected)
            << "round " << round << ": the file holds " << found.size() << " bytes, not the "
            << expected.size() << " of both last values"
            << (nul != std::string::npos ? ", with NUL bytes" : "") << "; it begins: " << found.substr(0, 60);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        ASSERT_EQ(names, std::vector<std::string>{"Loader.INI"}) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(SavePaths, SavesTakeTurns,
                         ::testing::Values(TurnsCase{"ByRename", true}, TurnsCase{"InPlace", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
