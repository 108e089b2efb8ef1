/*
 * Checks that the streaming base64 encoder, fed the same bytes in pieces of any size, gives
 * exactly the line layout built from OpenSSL's encoding, and that its predicted length matches.
 * The single-line form used for AUTH LOGIN is checked on its own.
 */
#include "mail/smtp/Base64LineEncoder.h"

#include <gtest/gtest.h>

#include <string>

#include "AttachmentEncoding.h"

namespace harbolinth {
namespace {

using test::ExpectedAttachmentText;
using test::SampleBytes;

class Base64LineEncoderTest : public testing::TestWithParam<size_t> {};

// Around every boundary of the layout: the "==" and "=" tails, whole groups, whole lines
// (the empty line after multiples of 57), and the encoder's own pieces.
TEST_P(Base64LineEncoderTest, PiecesOfAnySizeGiveTheLayoutOfTheWhole) {
    const std::string data = SampleBytes(GetParam());
    const std::string expected = ExpectedAttachmentText(data);
    EXPECT_EQ(Base64LineEncoder::EncodedLength(data.size()), expected.size());
    // Pieces of 1 and 2 split every 3-byte group, 57 bytes fill exactly one 76-character line, and
    // data.size() + 1 feeds everything in one call.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{57}, size_t{4096},
                               data.size() + 1}) {
        SCOPED_TRACE(piece);
        Base64LineEncoder encoder;
        std::string text;
        for (size_t at = 0; at < data.size(); at += piece) {
            const std::string chunk = data.substr(at, piece);
            encoder.Encode(chunk.data(), chunk.size(), text);
        }
        encoder.Finish(text);
        ASSERT_EQ(text, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Base64LineEncoderTest,
                         testing::Values(0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 113, 114, 115,
                                         57 * 1024, 57 * 1024 + 1, 3 * 57 * 1024 + 2));

TEST(Base64LineEncoderPlainTest, AuthLoginForms) {
    EXPECT_EQ(Base64LineEncoder::EncodePlain(""), "");
    // One byte gives two characters plus "==", two bytes give three plus "=".
    EXPECT_EQ(Base64LineEncoder::EncodePlain("a"), "YQ==");
    EXPECT_EQ(Base64LineEncoder::EncodePlain("ab"), "YWI=");
    EXPECT_EQ(Base64LineEncoder::EncodePlain("alice@harbolinth.test"), "YWxpY2VAaGFyYm9saW50aC50ZXN0");
    // Long values stay on one line.
    EXPECT_EQ(Base64LineEncoder::EncodePlain(std::string(100, '\xFF')).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace harbolinth
