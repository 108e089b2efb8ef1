#include "mail/smtp/SMTPAttachment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "AttachmentEncoding.h"

namespace harbolinth {
namespace {

using test::ExpectedAttachmentText;
using test::SampleBytes;

class SMTPAttachmentTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "smtp-attachment-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string WriteFile(const std::string& data) const {
        const std::string path = (dir_ / "part.bin").string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    std::filesystem::path dir_;
};

class SMTPAttachmentSizeTest : public SMTPAttachmentTest,
                               public testing::WithParamInterface<size_t> {};

TEST_P(SMTPAttachmentSizeTest, PiecesAreWholeLinesOfBoundedSize) {
    const std::string data = SampleBytes(GetParam());
    SMTPAttachment attachment;
    ASSERT_TRUE(attachment.Load(WriteFile(data)));
    EXPECT_EQ(attachment.Size(), data.size());
    std::string text;
    std::string piece;
    bool done = false;
    while (!done) {
        ASSERT_TRUE(attachment.NextPiece(piece, done));
        EXPECT_LE(piece.size(), Base64LineEncoder::EncodedLength(SMTPAttachment::kPieceSize));
        if (!done) {
            EXPECT_EQ(piece.substr(piece.size() - 2), "\r\n");
        }
        text += piece;
    }
    EXPECT_EQ(text, ExpectedAttachmentText(data));
    EXPECT_EQ(text.size(), attachment.EncodedLength());
    // After the last piece there is nothing more.
    ASSERT_TRUE(attachment.NextPiece(piece, done));
    EXPECT_TRUE(done);
    EXPECT_TRUE(piece.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SMTPAttachmentSizeTest,
                         testing::Values(0, 57, 58, SMTPAttachment::kPieceSize,
                                         2 * SMTPAttachment::kPieceSize + 1));

TEST_F(SMTPAttachmentTest, FileThatShrankFailsInsteadOfSendingLess) {
    const std::string path = WriteFile(SampleBytes(3 * SMTPAttachment::kPieceSize));
    SMTPAttachment attachment;
    ASSERT_TRUE(attachment.Load(path));
    std::string piece;
    bool done = false;
    ASSERT_TRUE(attachment.NextPiece(piece, done));
    ASSERT_EQ(::truncate(path.c_str(), SMTPAttachment::kPieceSize + 10), 0);
    EXPECT_FALSE(attachment.NextPiece(piece, done));
    EXPECT_FALSE(done);
}

TEST_F(SMTPAttachmentTest, OnlyRegularFilesLoad) {
    SMTPAttachment attachment;
    EXPECT_FALSE(attachment.Load((dir_ / "missing").string()));
    EXPECT_FALSE(attachment.Load(dir_.string()));
    std::string piece;
    bool done = false;
    EXPECT_FALSE(attachment.NextPiece(piece, done));
}

}  // namespace
}  // namespace harbolinth
