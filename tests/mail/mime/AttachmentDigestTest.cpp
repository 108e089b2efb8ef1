/*
 * Checks two things: that MailLineSplitter, fed text in arbitrary chunks, cuts lines exactly as
 * MailLineReader cuts the same bytes read from a file, and that AttachmentDigest hashes a mail's
 * attachment the same way however the mail is chunked. ReadPieces and SplitPieces turn both paths
 * into comparable SeenPiece lists, and HashOf gives the reference SHA-256 that the digest is
 * checked against. The digest tests also cover the refusal codes, Restart after a partial feed,
 * and an optional shared Sha256 "whole". That whole collects the attachment bytes of several
 * digests in turn, and WholeIsExact reports whether any of those bytes reached it twice.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mail/mime/AttachmentDigest.h"
#include "mail/mime/MailLineReader.h"
#include "mail/mime/MailLineSplitter.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "tests/mail/mime/MailFixture.h"

namespace harbolinth {
namespace {

using testing_mime::SampleBytes;
using testing_mime::SmtpBase64;
using testing_mime::SmtpMail;

// Owned copy of one reader piece: the text goes into a std::string so each entry stays valid after
// the reader or splitter that produced it is gone.
struct SeenPiece {
    std::string text;
    bool lineStart;
    bool lineEnd;
    // The defaulted equality lets EXPECT_EQ compare whole vectors of pieces in one step.
    bool operator==(const SeenPiece&) const = default;
};

// Lets gtest print a failing piece readably, for example "ab" start end, instead of a raw byte
// dump.
std::ostream& operator<<(std::ostream& os, const SeenPiece& piece) {
    return os << '"' << piece.text << '"' << (piece.lineStart ? " start" : "")
              << (piece.lineEnd ? " end" : "");
}

// Reference output: writes the text to a temporary file and reads it back with MailLineReader
// using the given buffer size.
std::vector<SeenPiece> ReadPieces(const std::string& text, size_t bufferSize) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Closer closes the temporary file when the function returns.
    std::unique_ptr<std::FILE, Closer> file(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), file.get());
    // fwrite leaves the file position at the end, so without the rewind the reader would see no
    // bytes at all.
    std::rewind(file.get());
    MailLineReader reader(file.get(), bufferSize);
    std::vector<SeenPiece> pieces;
    MailLineReader::Piece piece;
    while (reader.Next(piece)) pieces.push_back({std::string(piece.text), piece.lineStart, piece.lineEnd});
    return pieces;
}

// Feeds the text to MailLineSplitter in slices of chunk bytes and collects every piece the handler
// receives.
std::vector<SeenPiece> SplitPieces(const std::string& text, size_t bufferSize, size_t chunk) {
    MailLineSplitter splitter(bufferSize);
    std::vector<SeenPiece> pieces;
    // The handler always returns true, so splitting never stops early.
    const auto keep = [&pieces](const MailLineReader::Piece& piece) {
        pieces.push_back({std::string(piece.text), piece.lineStart, piece.lineEnd});
        return true;
    };
    // substr clamps the last slice, so a 7-byte text with chunk 3 arrives as slices of 3, 3 and 1
    // bytes.
    for (size_t at = 0; at < text.size(); at += chunk) splitter.Feed(text.substr(at, chunk), keep);
    // Finish is called once after the last slice so the splitter can report the end of input.
    splitter.Finish(keep);
    return pieces;
}

// The scanner reads a reply off the network exactly as it reads the same reply from a file:
// whatever the pieces the network brings, the lines come out alike.
TEST(MailLineSplitterTest, CutsTextArrivingInPiecesAsTheReaderCutsAFile) {
    // Among the inputs: an empty text, a lone line feed, mixed CR LF and LF endings, a text
    // without a final line end, and a POP3-style terminator.
    const std::string texts[] = {
        "",
        "\n",
        "a\r\nb\r\n\r\nc",
        "line\nline\n",
        "0123456789abcdef\r\nshort\r\n",  // longer than the small buffers
        "abcd\r\nabc\r\r\n",              // a line of exactly the buffer; a CR kept before CR LF
        "abcd\rX\n",                      // a CR at the buffer's edge is not a line end
        "\r\n\r\n.\r\n",
    };
    for (const std::string& text : texts) {
        // Buffers of 2, 4 and 5 bytes are smaller than several lines and so cut them into more
        // than one piece; 64 bytes holds each line whole.
        for (const size_t buffer : {size_t{2}, size_t{4}, size_t{5}, size_t{64}}) {
            const auto expected = ReadPieces(text, buffer);
            for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}}) {
                SCOPED_TRACE("text \"" + text + "\" buffer " + std::to_string(buffer) + " chunk " +
                             std::to_string(chunk));
                // The file reader's output is the reference, and chunks run from 1 byte up to
                // 1000, which is larger than every text here.
                EXPECT_EQ(SplitPieces(text, buffer, chunk), expected);
            }
        }
    }
}

// A handler that returns false must stop both Feed and Finish, and Reset must make the splitter
// usable again.
TEST(MailLineSplitterTest, AHandlerThatSaysStopEndsTheSplitting) {
    MailLineSplitter splitter;
    int calls = 0;
    // ++calls gives 1 on the first piece (1 < 2, go on) and 2 on the second (2 < 2 is false,
    // stop).
    const auto stop = [&calls](const MailLineReader::Piece&) { return ++calls < 2; };
    // Of the four lines, only two reach the handler before it says stop, so Feed reports false.
    EXPECT_FALSE(splitter.Feed("a\nb\nc\nd\n", stop));
    EXPECT_FALSE(splitter.Finish(stop));
    // Finish after a stop also returns false and calls the handler no more, so calls stays at 2.
    EXPECT_EQ(calls, 2);
    // After Reset the next line begins afresh, which is why "e" must arrive with lineStart set.
    splitter.Reset();
    EXPECT_TRUE(splitter.Feed("e\n", [](const MailLineReader::Piece& piece) {
        return piece.text == "e" && piece.lineStart;
    }));
}

// Reference hash of the raw bytes, used to check the digest's result.
std::string HashOf(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

// Feeds the mail in chunk-sized views and ignores what Feed returns; only Finish's HRESULT is the
// result.
HRESULT Digest(AttachmentDigest& digest, const std::string& mail, size_t chunk) {
    for (size_t at = 0; at < mail.size(); at += chunk) digest.Feed(std::string_view(mail).substr(at, chunk));
    return digest.Finish();
}

TEST(AttachmentDigestTest, HashesTheAttachmentWhateverThePiecesTheMailArrivesIn) {
    // Sizes 0 to 3 cover the empty case and each base64 tail; 100000 spans many lines and buffers.
    // The seed size + 5 gives each size different bytes.
    for (const size_t size : {0, 1, 2, 3, 57, 100000}) {
        const std::string data = SampleBytes(size, static_cast<uint32_t>(size) + 5);
        const std::string mail = SmtpMail(SmtpBase64(data));
        for (const size_t chunk : {size_t{1}, size_t{77}, size_t{4096}, mail.size()}) {
            for (const size_t buffer : {MailLineReader::kBufferSize, size_t{64}}) {
                SCOPED_TRACE("size " + std::to_string(size) + " chunk " + std::to_string(chunk) +
                             " buffer " + std::to_string(buffer));
                // No whole hash is attached here, only the digest of this mail's attachment.
                AttachmentDigest digest(nullptr, buffer);
                ASSERT_EQ(Digest(digest, mail, chunk), S_OK);
                EXPECT_EQ(digest.HexDigest(), HashOf(data));
                // Size counts decoded bytes, not base64 characters.
                EXPECT_EQ(digest.Size(), size);
            }
        }
    }
}

// What extraction refuses, the digest refuses alike: a damaged mail never passes for a part.
TEST(AttachmentDigestTest, RefusesWhatExtractionRefuses) {
    const std::string good = SmtpBase64(SampleBytes(300));
    const std::string smtp = SmtpMail(good);
    // Offset of the base64 body within the reply, so damaged bodies can be spliced in place of the
    // good one.
    const size_t dataAt = smtp.find(good);
    const struct {
        const char* what;
        std::string mail;
        HRESULT expected;
    } cases[] = {
        {"no attachment", "+OK\r\nSubject: x\r\n\r\nhello\r\n.\r\n", E_MIME_NO_ATTACHMENT},
        {"byte outside the alphabet",
         smtp.substr(0, dataAt) + "QU!D\r\n" + smtp.substr(dataAt + good.size()),
         E_MIME_CORRUPT_ATTACHMENT},
        {"reply ends inside the attachment", smtp.substr(0, dataAt + 152) + "\r\n.\r\n",
         E_MIME_CORRUPT_ATTACHMENT},
        {"empty file name", SmtpMail(good, {"", false}), E_FAIL},
    };
    for (const auto& c : cases) {
        // A fresh digest for each case, so no state carries over from one mail to the next.
        AttachmentDigest digest;
        EXPECT_EQ(Digest(digest, c.mail, 100), c.expected) << c.what;
    }
}

// A transfer begun afresh on a new connection: the digest is of the second sending alone;
// a hash of several attachments one after the other can no longer be trusted once any of
// its bytes came twice.
TEST(AttachmentDigestTest, StartsAgainWithTheMailAndTellsWhenTheWholeGotBytesTwice) {
    const std::string first = SampleBytes(5000, 3);
    const std::string second = SampleBytes(700, 4);
    const std::string mail = SmtpMail(SmtpBase64(second));
    // Offset just past the blank line that ends the attachment's headers. The search begins at
    // "filename=" so the blank lines before it are skipped.
    const size_t body = mail.find("\r\n\r\n", mail.find("filename=")) + 4;

    Sha256 whole;
    AttachmentDigest one(&whole);
    ASSERT_EQ(Digest(one, SmtpMail(SmtpBase64(first)), 999), S_OK);
    EXPECT_TRUE(one.WholeIsExact());
    // A cut at 30 falls in the mail's headers before the attachment; body + 200 falls inside its
    // base64 data.
    for (const size_t cut : {size_t{30}, body + 200}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Sha256 wholeAgain;
        AttachmentDigest two(&wholeAgain);
        two.Feed(std::string_view(mail).substr(0, cut));
        // Restart drops the partial mail, so the digest begins again with the complete reply that
        // follows.
        two.Restart();
        ASSERT_EQ(Digest(two, mail, 512), S_OK);
        EXPECT_EQ(two.HexDigest(), HashOf(second));
        // Cut before the attachment began, nothing of it reached the whole.
        EXPECT_EQ(two.WholeIsExact(), cut < body);
    }
    // three shares whole with one, so after it whole holds the first attachment followed by the
    // second.
    AttachmentDigest three(&whole);
    ASSERT_EQ(Digest(three, mail, 512), S_OK);
    EXPECT_EQ(whole.HexDigest(), HashOf(first + second));

    // A mail with two attachments, the first of which already went into whole.
    const std::string twoAttachments =
        "Subject: x\n\n--b\nContent-Disposition: attachment\n\n" + SmtpBase64(first) +
        "--b\nContent-Disposition: attachment\n\n" + SmtpBase64(second) + "--b--\n";
    AttachmentDigest last(&whole);
    ASSERT_EQ(Digest(last, twoAttachments, 64), S_OK);
    // The digest keeps only the last attachment, yet whole was fed the first one again, so
    // WholeIsExact must be false.
    EXPECT_EQ(last.HexDigest(), HashOf(second));
    EXPECT_FALSE(last.WholeIsExact());
}

}  // namespace
}  // namespace harbolinth
