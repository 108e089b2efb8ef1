#include "mail/mime/StoredFileFacts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mail/mime/Sha256.h"
#include "platform/Clock.h"

namespace harbolinth {
namespace {

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// FIPS 180-4 example values.
TEST(Sha256Test, KnownDigestsInPiecesAndOfFiles) {
    Sha256 hash;
    hash.Update("a");
    hash.Update("");
    hash.Update("bc");
    EXPECT_EQ(hash.HexDigest(), kAbc);
    EXPECT_EQ(hash.HexDigest(), kEmpty) << "starts afresh";
    EXPECT_EQ(Sha256::Of("abc"), kAbc);

    const std::string dir = ::testing::TempDir();
    const std::string ab = dir + "/sha-ab", c = dir + "/sha-c", none = dir + "/sha-empty";
    std::ofstream(ab, std::ios::binary) << "ab";
    std::ofstream(c, std::ios::binary) << "c";
    std::ofstream(none, std::ios::binary);
    EXPECT_EQ(Sha256::OfFiles({ab, c}), kAbc);
    EXPECT_EQ(Sha256::OfFile(none), kEmpty);
    EXPECT_EQ(Sha256::OfFile(dir + "/no-such-file"), "");
    EXPECT_EQ(Sha256::OfFiles({ab, dir + "/no-such-file"}), "");
    // A cancel between pieces ends the read: no digest of a part of the data.
    int asked = 0;
    EXPECT_EQ(Sha256::OfFiles({ab, c}, [&asked] { return ++asked == 2; }), "");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Sha256::OfFiles({ab, c}, [] { return false; }), kAbc);
}

TEST(StoredFileFactsTest, HeaderLinesComeBackAsTheyWent) {
    StoredFileFacts facts;
    facts.partSha256 = kAbc;
    facts.fileSha256 = kEmpty;
    facts.fileSize = 6;
    facts.fileTime = platform::FileTimeFromUnix(1765621494, 123456700);
    const std::string lines = facts.HeaderLines();
    EXPECT_EQ(lines, std::string("X-Harbolinth-Part-SHA256: ") + kAbc + "\r\n" +
                         "X-Harbolinth-File-SHA256: " + kEmpty + "\r\n" +
                         "X-Harbolinth-File-Size: 6\r\n" +
                         "X-Harbolinth-File-Time: 1765621494.1234567\r\n");
    EXPECT_EQ(StoredFileFacts::FromHeaderLines(lines), facts);

    StoredFileFacts none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.HeaderLines(), "");
    // A time before 1970 has no form: the field is left out.
    none.fileTime = 1;
    EXPECT_EQ(none.HeaderLines(), "");
}

TEST(StoredFileFactsTest, TakesWellFormedFieldsOnly) {
    struct Case {
        const char* name;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"X-Harbolinth-Part-SHA256", kAbc, true},
        {"x-harbolinth-part-sha256", "  BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ", true},
        {"X-Harbolinth-Part-SHA256", "ba7816bf", false},
        {"X-Harbolinth-File-SHA256", "zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
        {"X-Harbolinth-File-Size", "0", true},
        {"X-Harbolinth-File-Size", "18446744073709551615", true},
        {"X-Harbolinth-File-Size", "18446744073709551616", false},
        {"X-Harbolinth-File-Size", "-1", false},
        {"X-Harbolinth-File-Size", "12 bytes", false},
        {"X-Harbolinth-File-Time", "1765621494", true},
        {"X-Harbolinth-File-Time", "0.5", true},
        {"X-Harbolinth-File-Time", "1765621494.12345678", false},
        {"X-Harbolinth-File-Time", "1765621494.", false},
        {"X-Harbolinth-File-Time", "99999999999999999999", false},
        {"X-Harbolinth-Other", "1", false},
        {"Subject", "x", false},
    };
    for (const Case& c : cases) {
        StoredFileFacts facts;
        EXPECT_EQ(facts.Take(c.name, c.value), c.taken) << c.name << ": " << c.value;
        EXPECT_EQ(facts.Empty(), !c.taken) << c.name << ": " << c.value;
    }
    StoredFileFacts facts;
    ASSERT_TRUE(facts.Take("X-Harbolinth-Part-SHA256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_EQ(facts.partSha256, kAbc) << "kept in lower case";
    ASSERT_TRUE(facts.Take("X-Harbolinth-File-Time", "0.5"));
    EXPECT_EQ(facts.fileTime, platform::kFileTimeUnixEpoch + 5000000);
}

}  // namespace
}  // namespace harbolinth
