/*
 * Checks the fixed text MimeComposer writes for an outgoing mail: the header block, the text and
 * attachment part openers, the closing boundary and the end of data. For attachment names, the
 * opener is parsed back through ContentDisposition and MimeDecoder, so the file name must come
 * back from both the filename parameter and the Content-Type name, whatever bytes it holds, with
 * no line over 76 characters.
 */
#include "mail/smtp/MimeComposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mime/ContentDisposition.h"
#include "mail/mime/MimeDecoder.h"

namespace harbolinth {
namespace {

TEST(MimeComposerTest, HeaderBlockInItsFixedOrder) {
    // A non-ASCII subject becomes one UTF-8 base64 encoded word, and an empty Cc list still gets
    // its line.
    EXPECT_EQ(MimeComposer::HeaderBlock("alice@example.org", {"bob@example.org", "carol@example.org"},
                                        {}, "报告.doc/2/1/1", "Tue, 08 Dec 2026 14:08:30 +0800"),
              "From: alice@example.org\r\n"
              "To: bob@example.org,carol@example.org\r\n"
              "Cc: \r\n"
              "Subject: =?UTF-8?B?5oql5ZGKLmRvYy8yLzEvMQ==?=\r\n"
              "Date: Tue, 08 Dec 2026 14:08:30 +0800\r\n"
              "X-Mailer: \r\n"
              "MIME-Version: 1.0\r\n"
              "Content-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n"
              "\r\n");
    // An ASCII subject stays as it is, and Cc addresses are joined by commas without spaces.
    const std::string withCc = MimeComposer::HeaderBlock("a@x", {"a@x"}, {"c@x", "d@x"},
                                                         "report.doc/1/0/0", "D");
    EXPECT_NE(withCc.find("\r\nCc: c@x,d@x\r\nSubject: report.doc/1/0/0\r\nDate: D\r\n"),
              std::string::npos);
}

TEST(MimeComposerTest, FixedPartsOfTheBody) {
    EXPECT_EQ(MimeComposer::TextPartOpener(),
              "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    // The opener starts with two line breaks, ending the previous part before the boundary line.
    EXPECT_EQ(MimeComposer::AttachmentPartOpener("report.doc.001"),
              "\r\n\r\n--#BOUNDARY#\r\n"
              "Content-Type: application/octet-stream; name=\"report.doc.001\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"report.doc.001\"\r\n\r\n");
    EXPECT_EQ(MimeComposer::ClosingBoundary(), "\r\n--#BOUNDARY#--");
    EXPECT_EQ(MimeComposer::EndOfData(), "\r\n.\r\n");
}

struct NameCase {
    const char* name;
    std::string fileName;
    std::string expected;  // the exact opener where it matters, else empty
};

// The value of a header in the opener, its folds undone; empty when it is not there.
std::string HeaderValue(const std::string& opener, const std::string& header) {
    // Searching from the CR LF before the name keeps a field such as X-Content-Type from matching.
    const size_t start = opener.find("\r\n" + header + ":");
    if (start == std::string::npos) return {};
    size_t end = start + 2;
    // Only continuation lines starting with a space count as folds; the value runs on past each
    // such line break.
    while ((end = opener.find("\r\n", end)) != std::string::npos && end + 2 < opener.size() &&
           opener[end + 2] == ' ') {
        end += 2;
    }
    // header.size() + 3 steps over the CR LF and the colon; for "Content-Type" the value starts 15
    // bytes after start, so it keeps its leading blank.
    std::string value = opener.substr(start + header.size() + 3, end - start - header.size() - 3);
    // Removing just the CR LF leaves the fold's space, which undoes the fold.
    for (size_t pos; (pos = value.find("\r\n")) != std::string::npos;) value.erase(pos, 2);
    return value;
}

class AttachmentNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(AttachmentNameTest, NameComesBackFromBothHeaders) {
    const NameCase& c = GetParam();
    const std::string opener = MimeComposer::AttachmentPartOpener(c.fileName);
    if (!c.expected.empty()) {
        EXPECT_EQ(opener, c.expected);
    }
    // rfind at position 0 asks whether the opener starts with this prefix.
    ASSERT_EQ(opener.rfind("\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=\"", 0), 0u);
    ASSERT_EQ(opener.substr(opener.size() - 4), "\r\n\r\n");
    // No line longer than 76, and nothing that starts a header of its own.
    size_t lineStart = 4;
    for (size_t end; (end = opener.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2) {
        const std::string line = opener.substr(lineStart, end - lineStart);
        EXPECT_LE(line.size(), 76u) << line;
        // A lone CR or LF inside a line could split it into a header of its own, as the LineBreak
        // case tries with a Bcc field.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }

    const std::string disposition = HeaderValue(opener, "Content-Disposition");
    const ContentDisposition parsed = ContentDisposition::Parse(disposition);
    EXPECT_TRUE(parsed.IsAttachment());
    ASSERT_TRUE(parsed.FileName().has_value()) << disposition;
    EXPECT_EQ(*parsed.FileName(), c.fileName);

    const std::string type = HeaderValue(opener, "Content-Type");
    const size_t quote = type.find("name=\"");
    ASSERT_NE(quote, std::string::npos);
    ASSERT_EQ(type.back(), '"');
    // quote + 6 skips name=" and the length also drops the closing quote, leaving the bare name
    // for the encoded-word decoder.
    EXPECT_EQ(MimeDecoder::DecodeHeader(type.substr(quote + 6, type.size() - quote - 7)), c.fileName);
}

// Only the Chinese case gives the exact opener: Content-Type holds a base64 encoded word,
// Content-Disposition the percent-encoded UTF-8 filename* form.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentNameTest,
    testing::Values(
        NameCase{"Ascii", "report.doc", ""},
        NameCase{"Chinese", "报告.doc",
                 "\r\n\r\n--#BOUNDARY#\r\n"
                 "Content-Type: application/octet-stream; name=\"=?UTF-8?B?5oql5ZGKLmRvYw==?=\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.doc\r\n"
                 "\r\n"},
        NameCase{"QuotesAndBackslash", "a \"quoted\" name\\x.txt", ""},
        NameCase{"LongChinese", "年度汇总表格-非常长的文件名用于测试折叠与分节-第二部分.xlsx.7z.001", ""},
        NameCase{"LineBreak", "evil\r\nBcc: x@y.bin", ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace harbolinth
