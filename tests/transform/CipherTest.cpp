/*
 * Tests Rc4 against fixed key, plaintext and ciphertext triples, and tests CryptoAPI, which
 * enciphers in place with a password set through SetPassword. The CryptoAPI tests check a round
 * trip and that a call with final set restarts the key stream while one without it continues. They
 * also check that setting the password again replaces the key and that failures return codes and
 * leave the buffer alone. A CapturingLogger attached to LogMgr for each test holds the lines
 * logged so their exact text can be compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/log/LogMgr.h"
#include "infra/log/Logger.h"
#include "transform/CryptoAPI.h"
#include "transform/Rc4.h"

namespace harbolinth {
namespace {

// Each char becomes one byte, so a character stored as several chars gives several bytes.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Two lower-case digits per byte, high half first: 0x5A gives "5a".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

struct Rc4Case {
    std::string key;
    std::string plain;
    std::string cipherHex;
};

class Rc4VectorTest : public ::testing::TestWithParam<Rc4Case> {};

TEST_P(Rc4VectorTest, MatchesThePublishedKeyStream) {
    Rc4 cipher;
    const std::vector<std::uint8_t> key = Bytes(GetParam().key);
    cipher.SetKey(key);
    std::vector<std::uint8_t> data = Bytes(GetParam().plain);
    ASSERT_TRUE(cipher.Apply(data));
    EXPECT_EQ(Hex(data), GetParam().cipherHex);
}

INSTANTIATE_TEST_SUITE_P(Published, Rc4VectorTest,
                         ::testing::Values(Rc4Case{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                                           Rc4Case{"Wiki", "pedia", "1021bf0420"},
                                           Rc4Case{"Secret", "Attack at dawn",
                                                   "45a01f645fc35b383552544b9bf5"}));

// Captures the lines a test provokes.
class CapturingLogger : public Logger {
public:
    CapturingLogger() : Logger(LogLevel::Trace) {}
    // The line is kept in line_ so the returned view stays valid until the next Format.
    std::string_view Format(LogLevel, std::string_view source, std::string_view text) override {
        line_ = std::string(source) + ": " + std::string(text);
        return line_;
    }
    // Copies the line, since the view may point into line_, which the next Format overwrites.
    void Write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;

private:
    std::string line_;
};

class CryptoAPITest : public ::testing::Test {
protected:
    // Attached for this test only and detached afterwards, so each test's logger sees just the
    // lines that test provokes.
    void SetUp() override { LogMgr::Instance().Attach(log_); }
    void TearDown() override { LogMgr::Instance().Detach(log_); }

    std::shared_ptr<CapturingLogger> log_ = std::make_shared<CapturingLogger>();
};

// The key stream of RC4 keyed with the MD5 digest of the text, computed independently.
TEST_F(CryptoAPITest, KeyStreamIsRc4KeyedWithTheMd5DigestOfTheText) {
    const struct {
        std::string text;
        std::string keyStreamHex;
    } cases[] = {
        {"Harbolinth job store passphrase #1", "4a1ca97684242b57dd9cb19e3c6e9bbe"},
        {"密码123456", "2c5fdb507c97176dde367c84df1fd159"},
    };
    for (const auto& c : cases) {
        CryptoAPI crypto;
        ASSERT_EQ(crypto.SetPassword(c.text), S_OK);
        // Enciphering zeros leaves the key stream itself, since RC4 XORs its stream into the data.
        std::vector<std::uint8_t> zeros(16, 0);
        std::uint32_t length = 16;
        ASSERT_EQ(crypto.Encrypt(zeros.data(), length, 16, true), S_OK);
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(Hex(zeros), c.keyStreamHex) << c.text;
    }
}

TEST_F(CryptoAPITest, DecipheringWithAKeyFromTheSameTextRestoresTheBytes) {
    std::vector<std::uint8_t> original(256);
    // i * 7 wraps at 256; because 7 is odd, each value 0 to 255 appears once.
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> buffer = original;
    std::uint32_t length = 256;
    {
        CryptoAPI writer;
        ASSERT_EQ(writer.SetPassword("passphrase"), S_OK);
        ASSERT_EQ(writer.Encrypt(buffer.data(), length, 256, true), S_OK);
    }
    EXPECT_NE(buffer, original);
    CryptoAPI reader;
    ASSERT_EQ(reader.SetPassword("passphrase"), S_OK);
    ASSERT_EQ(reader.Decrypt(buffer.data(), length, true), S_OK);
    EXPECT_EQ(buffer, original);
}

TEST_F(CryptoAPITest, FinalRestartsTheKeyStreamAndOtherwiseItContinues) {
    CryptoAPI crypto;
    ASSERT_EQ(crypto.SetPassword("passphrase"), S_OK);
    std::vector<std::uint8_t> whole(8, 0);
    std::uint32_t length = 8;
    ASSERT_EQ(crypto.Encrypt(whole.data(), length, 8, true), S_OK);

    std::vector<std::uint8_t> halves(8, 0);
    std::uint32_t half = 4;
    // Final is false, so the stream stays at position 4 and the next call goes on from there.
    ASSERT_EQ(crypto.Encrypt(halves.data(), half, 4, false), S_OK);
    ASSERT_EQ(crypto.Encrypt(halves.data() + 4, half, 4, true), S_OK);
    EXPECT_EQ(halves, whole) << "a call without final continues the stream";

    std::vector<std::uint8_t> again(8, 0);
    ASSERT_EQ(crypto.Encrypt(again.data(), length, 8, true), S_OK);
    EXPECT_EQ(again, whole) << "after final the stream starts over";
}

TEST_F(CryptoAPITest, SettingThePasswordAgainReplacesTheKey) {
    CryptoAPI first;
    ASSERT_EQ(first.SetPassword("one"), S_OK);
    ASSERT_EQ(first.SetPassword("two"), S_OK);
    CryptoAPI second;
    ASSERT_EQ(second.SetPassword("two"), S_OK);
    std::vector<std::uint8_t> a(32, 0);
    std::vector<std::uint8_t> b(32, 0);
    std::uint32_t length = 32;
    ASSERT_EQ(first.Encrypt(a.data(), length, 32, true), S_OK);
    ASSERT_EQ(second.Encrypt(b.data(), length, 32, true), S_OK);
    EXPECT_EQ(a, b);
}

TEST_F(CryptoAPITest, FailuresLeaveTheBufferAsItWasAndAreLogged) {
    std::vector<std::uint8_t> buffer(16, 0x5A);
    const std::vector<std::uint8_t> original = buffer;
    std::uint32_t length = 16;

    CryptoAPI unkeyed;
    // No SetPassword was called, so both directions fail before using the buffer.
    EXPECT_EQ(unkeyed.Encrypt(buffer.data(), length, 16, true), kCryptoNoKey);
    EXPECT_EQ(unkeyed.Decrypt(buffer.data(), length, true), kCryptoNoKey);

    CryptoAPI keyed;
    ASSERT_EQ(keyed.SetPassword("x"), S_OK);
    // Capacity 8 is below the length of 16.
    EXPECT_EQ(keyed.Encrypt(buffer.data(), length, 8, true), kCryptoMoreData);
    EXPECT_EQ(buffer, original);
    ASSERT_FALSE(log_->lines.empty());
    // Format joins source and text with ": "; the code is logged in hexadecimal.
    EXPECT_EQ(log_->lines.front(), "CryptoAPI: Error during CryptEncrypt, ret = 80090003");
}

// A crypto library whose MD5 cannot be had: the object is made, says so once, and fails every
// later call without touching buffers.
class CryptoAPIWithoutDigest : public CryptoAPI {
public:
    // The base is given a provider string under which MD5 is not available.
    CryptoAPIWithoutDigest() : CryptoAPI("provider=harbolinth-none") {}
};

TEST_F(CryptoAPITest, WithoutADigestEveryCallFails) {
    CryptoAPIWithoutDigest crypto;
    ASSERT_FALSE(log_->lines.empty());
    EXPECT_EQ(log_->lines.front(),
              "CryptoAPI: Could not create a new key container, ret = 8009001D");
    std::vector<std::uint8_t> buffer(16, 1);
    std::uint32_t length = 16;
    EXPECT_EQ(crypto.SetPassword("x"), kCryptoNoProvider);
    EXPECT_EQ(crypto.Encrypt(buffer.data(), length, 16, true), kCryptoNoProvider);
    EXPECT_EQ(crypto.Decrypt(buffer.data(), length, true), kCryptoNoProvider);
    // The buffer still holds the sixteen 1s it was filled with.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 1));
}

}  // namespace
}  // namespace harbolinth
