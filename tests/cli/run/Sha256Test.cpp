// The station's image digest against the published SHA-256 test vectors, fed whole
// and in pieces that cross the 64-byte blocks, and read from a file.
#include "cli/run/Sha256.h"

#include "tests/cli/process/CliProcess.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

struct DigestCase {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* os)
{
    *os << c.name;
}

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, MatchTheKnownValueWholeAndInPieces)
{
    const DigestCase& c = GetParam();
    Sha256 whole;
    whole.Update(c.message);
    EXPECT_EQ(whole.HexDigest(), c.digest);
    for (const std::size_t piece : {1U, 7U, 63U, 64U, 65U}) {
        Sha256 pieces;
        for (std::size_t at = 0; at < c.message.size(); at += piece)
            pieces.Update(std::string_view(c.message).substr(at, piece));
        EXPECT_EQ(pieces.HexDigest(), c.digest) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Digests,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block, so padding takes a second.
        DigestCase{"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileDigest, IsTheDigestOfItsBytesAndAFolderIsRefused)
{
    const testing::TempFolder folder;
    const std::string path = folder.Write("image.hex", std::string(200000, 'a'));
    Sha256 expected;
    expected.Update(std::string(200000, 'a'));
    std::string problem;
    EXPECT_EQ(Sha256OfFile(path, problem), expected.HexDigest());

    EXPECT_FALSE(Sha256OfFile(folder.Path().string(), problem));
    EXPECT_EQ(problem, "is not a regular file");
    EXPECT_FALSE(Sha256OfFile((folder.Path() / "missing.hex").string(), problem));
    EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace cli
