/*
 * Tests attachment extraction end to end through AttachmentExtractor and
 * MimeDecoder::ExtractAttachment. The cases cover the SMTP client's layout and other well-formed
 * layouts, a last attachment replacing earlier ones, an interrupted reply followed by a complete
 * one, failures that leave no target, file errors mapped to system HRESULTs, and bounded memory on
 * a huge line. The fixture's Extract helper runs each mail three ways: from a file, fed in pieces,
 * and with an empty target as a digest-only check. All three must agree on the result, the file
 * contents and the attachment SHA-256.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mime/AttachmentExtractor.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "tests/mail/mime/MailFixture.h"

namespace harbolinth {
namespace {

using testing_mime::MailFixture;
using testing_mime::SampleBytes;
using testing_mime::SmtpBase64;
using testing_mime::SmtpMail;
using testing_mime::SmtpMailOptions;

class ExtractAttachmentTest : public MailFixture {
protected:
    // Extracts the mail into "out.bin" and reads back what it holds. The mail is also fed
    // to an extractor in pieces, as it arrives from a server (one byte at a time and in
    // uneven blocks), which must come to the same result, target and attachment hash.
    HRESULT Extract(const std::string& mail, std::string* content = nullptr,
                    size_t bufferSize = MailLineReader::kBufferSize) {
        const std::string target = PathOf("out.bin");
        // Removing the target first keeps a file left by an earlier call from passing as this
        // run's output.
        std::filesystem::remove(target);
        AttachmentExtractor extractor(target, bufferSize);
        const HRESULT result = extractor.Extract(WriteMail("mail.txt", mail));
        // Recorded before the fed runs remove the target, so tests can assert on the file run
        // after Extract returns.
        targetExists_ = std::filesystem::exists(target);
        // Reading a missing file gives an empty string, because the failed ifstream yields an
        // empty iterator range.
        const std::string extracted = ReadFile(target);
        if (content != nullptr) *content = extracted;
        if (result == S_OK) {
            // The hash is compared only on success, when the target holds the whole decoded
            // attachment.
            EXPECT_EQ(extractor.AttachmentSha256(), Sha256::Of(extracted));
        }
        // Pieces of 1 byte cut at every byte boundary; 4093 is an uneven block, so pieces end at
        // varying points inside lines.
        for (const size_t piece : {size_t{1}, size_t{4093}}) {
            SCOPED_TRACE("fed in pieces of " + std::to_string(piece));
            std::filesystem::remove(target);
            AttachmentExtractor fed(target, bufferSize);
            bool accepted = true;
            // Feeding stops as soon as Feed returns false, and Finish must still give the same
            // result as the file run.
            for (size_t at = 0; at < mail.size() && accepted; at += piece) {
                accepted = fed.Feed(std::string_view(mail).substr(at, piece));
            }
            EXPECT_EQ(fed.Finish(), result);
            // The fed run must agree with the file run on whether a target exists and on its
            // bytes.
            EXPECT_EQ(std::filesystem::exists(target), targetExists_);
            EXPECT_EQ(ReadFile(target), extracted);
            if (result == S_OK) {
                EXPECT_EQ(fed.AttachmentSha256(), Sha256::Of(extracted));
            }
        }
        // Without a target (a check): the same result and hash, and no file anywhere.
        std::filesystem::remove(target);
        // An empty target path: the extractor must compute the same result and hash but write no
        // file.
        AttachmentExtractor digestOnly("", bufferSize);
        // The loop body is empty on purpose: the condition does the feeding and stops once Feed
        // returns false.
        for (size_t at = 0; at < mail.size() && digestOnly.Feed(std::string_view(mail).substr(at, 4093)); at += 4093) {
        }
        EXPECT_EQ(digestOnly.Finish(), result);
        if (result == S_OK) {
            EXPECT_EQ(digestOnly.AttachmentSha256(), Sha256::Of(extracted));
        }
        // The target was removed above, so any file here was written by the digest-only extractor.
        EXPECT_FALSE(std::filesystem::exists(target));
        return result;
    }


    // Whether the file run left a target; failure tests check it after each Extract call.
    bool targetExists_ = false;
};

TEST_F(ExtractAttachmentTest, DecodesTheSmtpLayoutForEveryTail) {
    // 1 and 2 modulo 3 end in "==" and "="; multiples of 57 end in an empty line; 100000
    // crosses the reader's buffer. A 64-byte buffer still holds every header line but cuts
    // the base64 lines, so quanta span pieces.
    for (const size_t size : {0, 1, 2, 3, 4, 5, 56, 57, 58, 114, 1000, 100000}) {
        // Folded moves the filename parameter onto a tab-indented continuation line of
        // Content-Disposition.
        for (const bool folded : {false, true}) {
            for (const size_t buffer : {MailLineReader::kBufferSize, size_t{64}}) {
                SCOPED_TRACE("size " + std::to_string(size) + (folded ? " folded" : "") +
                             " buffer " + std::to_string(buffer));
                // The seed equals the size, so each size gets different bytes.
                const std::string data = SampleBytes(size, static_cast<uint32_t>(size));
                SmtpMailOptions options;
                options.foldDisposition = folded;
                std::string content;
                EXPECT_EQ(Extract(SmtpMail(SmtpBase64(data), options), &content, buffer), S_OK);
                EXPECT_EQ(content, data);
            }
        }
    }
}

TEST_F(ExtractAttachmentTest, AcceptsOtherWellFormedLayouts) {
    const std::string data = SampleBytes(200);
    const std::string encoded = SmtpBase64(data);
    struct Case {
        const char* what;
        std::string mail;
    };
    // Removes every occurrence of what; here it strips each CR to make the LF-only variant.
    auto without = [](std::string text, const std::string& what) {
        for (size_t pos; (pos = text.find(what)) != std::string::npos;) text.erase(pos, what.size());
        return text;
    };
    // Each case must decode to the same 200 bytes. The upper-case header, with a blank before the
    // colon and its value on a folded line, still counts as an attachment. In the text-part case,
    // the disposition line after a blank line is body text, not a header.
    const Case cases[] = {
        {"line feeds only", without(SmtpMail(encoded), "\r")},
        {"one-byte file name", SmtpMail(encoded, {"a", false})},
        {"lines of 75 characters, quanta across lines", SmtpMail(SmtpBase64(data, 75))},
        {"lines of 1 character", SmtpMail(SmtpBase64(data, 1))},
        {"no file name, blank-folded, upper case",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nCONTENT-DISPOSITION :\n ATTACHMENT\n\n" +
             encoded + "--b--\n"},
        {"single-part message ending at the end of the file",
         "Subject: x\nContent-Disposition: attachment; filename=\"x.bin\"\n\n" + encoded},
        {"text part holding blank lines and header-like text",
         "Subject: x\n\n--b\nContent-Type: text/plain\n\nhello\n\nContent-Disposition: "
         "attachment; filename=fake\n\n--b\nContent-Disposition: attachment; filename=x\n\n" +
             encoded + "--b--\n"},
    };
    for (const auto& c : cases) {
        std::string content;
        EXPECT_EQ(Extract(c.mail, &content), S_OK) << c.what;
        EXPECT_EQ(content, data) << c.what;
    }
}

TEST_F(ExtractAttachmentTest, TheLastAttachmentReplacesEarlierOnes) {
    const std::string first = SampleBytes(300, 7);
    const std::string second = SampleBytes(100, 9);
    // Two attachments in one mail; the target must hold the second, which came last.
    const std::string mail = "Subject: x\n\n--b\nContent-Disposition: attachment; filename=one\n\n" +
                             SmtpBase64(first) +
                             "--b\nContent-Disposition: attachment; filename=two\n\n" +
                             SmtpBase64(second) + "--b--\n";
    std::string content;
    EXPECT_EQ(Extract(mail, &content), S_OK);
    EXPECT_EQ(content, second);
}

// POP3 Retrieve appends the complete reply after an interrupted one; the complete copy, which
// comes last, must end up in the target whatever the point of interruption.
TEST_F(ExtractAttachmentTest, AnInterruptedReplyFollowedByTheCompleteOneGivesTheCompleteOne) {
    const std::string data = SampleBytes(5000, 3);
    const std::string mail = SmtpMail(SmtpBase64(data));
    // Offset just past the blank line ending the attachment's headers, searched for after
    // "filename=".
    const size_t body = mail.find("\r\n\r\n", mail.find("filename=")) + 4;
    // The cuts fall in the reply's headers, inside the filename, at the body's start, and on
    // either side of the first base64 line's end. That line is 76 characters, so body + 76 stops
    // before its CR and body + 78 lands just after its LF. The last cut is 30 bytes before the
    // end.
    for (const size_t cut : {size_t{40}, mail.find("filename=") + 4, body, body + 76, body + 78,
                             body + 1000, mail.size() - 30}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string content;
        // The truncated prefix is followed by the whole reply, as a repeated retrieval saves it.
        EXPECT_EQ(Extract(mail.substr(0, cut) + mail, &content), S_OK);
        EXPECT_EQ(content, data);
    }
}

TEST_F(ExtractAttachmentTest, FailuresLeaveNoTarget) {
    const std::string good = SmtpBase64(SampleBytes(300));
    const std::string smtp = SmtpMail(good);
    // Offset of the base64 body, used by withBody to swap in damaged data.
    const size_t dataAt = smtp.find(good);
    // Rebuilds the reply with the good base64 replaced by the given body.
    auto withBody = [&](const std::string& body) {
        return smtp.substr(0, dataAt) + body + smtp.substr(dataAt + good.size());
    };
    struct Case {
        const char* what;
        std::string mail;
        HRESULT expected;
    };
    // The cut offsets use 76-character lines plus CR LF. dataAt + 152 is 78 + 74, so the reply
    // stops 2 characters short of the second line's end. dataAt + 156 is 78 + 78, just after that
    // line's LF. dataAt - 2 drops the CR LF of the blank line, so the file ends in the
    // attachment's headers. The last case fails on its second attachment even though the first
    // decodes.
    const Case cases[] = {
        {"empty file", "", E_MIME_NO_ATTACHMENT},
        {"text only", "+OK\r\nSubject: x\r\n\r\nhello\r\n.\r\n", E_MIME_NO_ATTACHMENT},
        {"inline part", "Subject: x\n\n--b\nContent-Disposition: inline; filename=x\n\nQUJD\n--b--\n",
         E_MIME_NO_ATTACHMENT},
        {"byte outside the alphabet", withBody("QUJD\r\nQU!D\r\n"), E_MIME_CORRUPT_ATTACHMENT},
        {"unfinished quantum", withBody("QUJDR\r\n"), E_MIME_CORRUPT_ATTACHMENT},
        {"data after the fill", withBody("QQ==QUJD\r\n"), E_MIME_CORRUPT_ATTACHMENT},
        {"fill in the second place", withBody("Q===\r\n"), E_MIME_CORRUPT_ATTACHMENT},
        {"reply ends inside the attachment", smtp.substr(0, dataAt + 152) + "\r\n.\r\n",
         E_MIME_CORRUPT_ATTACHMENT},
        {"file ends between two lines of the attachment", smtp.substr(0, dataAt + 156),
         E_MIME_CORRUPT_ATTACHMENT},
        {"file ends inside the attachment's headers", smtp.substr(0, dataAt - 2),
         E_MIME_CORRUPT_ATTACHMENT},
        {"empty file name", SmtpMail(good, {"", false}), E_FAIL},
        {"good attachment, then a broken one",
         "Subject: x\n\n--b\nContent-Disposition: attachment\n\nQUJD\n--b\n"
         "Content-Disposition: attachment\n\nQUJ\n--b--\n",
         E_MIME_CORRUPT_ATTACHMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Extract(c.mail), c.expected) << c.what;
        // Each failure, whatever its code, must leave no target behind.
        EXPECT_FALSE(targetExists_) << c.what;
    }
}

TEST_F(ExtractAttachmentTest, FileErrorsAreSystemErrors) {
    const std::string mail = WriteMail("mail.txt", SmtpMail(SmtpBase64("abc")));
    // A missing input gives ENOENT and must not create the output.
    EXPECT_EQ(MimeDecoder::ExtractAttachment(PathOf("missing.txt"), PathOf("out.bin")),
              HResultFromSystemError(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.bin")));
    // A missing output directory also surfaces as ENOENT.
    EXPECT_EQ(MimeDecoder::ExtractAttachment(mail, PathOf("no/such/dir/out.bin")),
              HResultFromSystemError(ENOENT));
}

// ru_maxrss is a peak that never drops, so a difference of two readings measures the largest
// growth in between.
long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A line of 200 MiB without a line feed, once as an attachment body (decoded in full) and once
// as a header; neither may hold the line in memory.
TEST_F(ExtractAttachmentTest, AHugeLineIsReadInBoundedMemory) {
    // 200 << 20 bytes is 200 MiB.
    constexpr size_t kLine = 200u << 20;
    const std::string head = "Subject: x\nContent-Disposition: attachment; filename=big\n\n";
    const std::string path = PathOf("big.txt");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(head.data(), 1, head.size(), file);
        std::string quanta;
        // 2^18 copies of four characters make a 1 MiB block, so exactly 200 writes reach kLine.
        for (int i = 0; i < (1 << 18); ++i) quanta += "QUJD";
        for (size_t written = 0; written < kLine; written += quanta.size())
            std::fwrite(quanta.data(), 1, quanta.size(), file);
        ASSERT_EQ(std::fclose(file), 0);
    }
    const long before = PeakResidentKiB();
    ASSERT_EQ(MimeDecoder::ExtractAttachment(path, PathOf("out.bin")), S_OK);
    // Every 4 base64 characters give 3 bytes, so 200 MiB of text decodes to 150 MiB.
    EXPECT_EQ(std::filesystem::file_size(PathOf("out.bin")), kLine / 4 * 3);
    std::FILE* out = std::fopen(PathOf("out.bin").c_str(), "rb");
    ASSERT_NE(out, nullptr);
    char tail[3] = {};
    // Reads the final 3 bytes, which must be what each "QUJD" quantum yields according to the
    // expectation below.
    std::fseek(out, -3, SEEK_END);
    EXPECT_EQ(std::fread(tail, 1, 3, out), 3u);
    std::fclose(out);
    EXPECT_EQ(std::string(tail, 3), "ABC");
    std::filesystem::remove(PathOf("out.bin"));

    // The same length of bytes with no line feed at all, from the first byte on.
    std::filesystem::remove(path);
    std::FILE* zero = std::fopen(path.c_str(), "wb");
    ASSERT_NE(zero, nullptr);
    std::fclose(zero);
    // resize_file fills the new length with zero bytes; "Subject" is then written over the start,
    // so the whole file is one header line with no line feed.
    std::filesystem::resize_file(path, kLine);
    zero = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(zero, nullptr);
    std::fwrite("Subject", 1, 7, zero);
    std::fclose(zero);
    // The header never ends, so no attachment is found.
    EXPECT_EQ(MimeDecoder::ExtractAttachment(path, PathOf("out.bin")), E_MIME_NO_ATTACHMENT);
    // 32 * 1024 KiB is 32 MiB, far below the 200 MiB line, and the check covers both extraction
    // calls.
    EXPECT_LT(PeakResidentKiB() - before, 32 * 1024) << "KiB of peak growth";
}

}  // namespace
}  // namespace harbolinth
