#include "mail/smtp/SubjectEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mime/MimeDecoder.h"
#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

struct SubjectCase {
    const char* name;
    std::string subject;
    bool encoded;
    std::string expected;  // the exact value where it matters, else empty
};

std::string Repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

std::vector<std::string> SplitLines(const std::string& value) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = value.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(value.substr(start, end - start));
    }
    lines.push_back(value.substr(start));
    return lines;
}

class SubjectEncoderTest : public testing::TestWithParam<SubjectCase> {};

TEST_P(SubjectEncoderTest, EncodesOnlyWhatNeedsItAndDecodesBack) {
    const SubjectCase& c = GetParam();
    const std::string value = SubjectEncoder::Encode(c.subject);
    if (!c.expected.empty()) {
        EXPECT_EQ(value, c.expected);
    }
    if (!c.encoded) {
        EXPECT_EQ(value, c.subject);
        return;
    }
    // No line of the header, "Subject: " included, is longer than 76; each line is one
    // encoded word of at most 75 characters; the words joined give the bytes back.
    std::string joined;
    const std::vector<std::string> lines = SplitLines(value);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string line = (i == 0 ? "Subject: " : "") + lines[i];
        EXPECT_LE(line.size(), SubjectEncoder::kMaxLine);
        const std::string word = i == 0 ? lines[i] : lines[i].substr(1);
        if (i > 0) {
            EXPECT_EQ(lines[i][0], ' ');
        }
        EXPECT_LE(word.size(), SubjectEncoder::kMaxEncodedWord);
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        const std::string bytes =
            MimeDecoder::DecodeEncodedWord(word.substr(2, word.size() - 4));
        // A character is never cut between two words.
        if (platform::IsValidUtf8(c.subject)) {
            EXPECT_TRUE(platform::IsValidUtf8(bytes));
        }
        joined += bytes;
    }
    EXPECT_EQ(joined, c.subject);
    if (platform::IsValidUtf8(c.subject)) {
        EXPECT_EQ(MimeDecoder::DecodeHeader(value), c.subject);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Subjects, SubjectEncoderTest,
    testing::Values(
        SubjectCase{"PlainAscii", "report.doc/1/0/0", false, ""},
        SubjectCase{"Empty", "", false, ""},
        SubjectCase{"Chinese", "报告.doc/2/1/1", true, "=?UTF-8?B?5oql5ZGKLmRvYy8yLzEvMQ==?="},
        // 39 bytes fit on the first line, 45 on each folded one.
        SubjectCase{"FoldsAtTheLineLimit", std::string(40, 'a') + "\xC3\xA9", true,
                    "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh?=\r\n"
                    " =?UTF-8?B?YcOp?="},
        // The character that does not fit whole goes to the next word.
        SubjectCase{"CharacterNotCut", std::string(38, 'a') + "\xC3\xA9", true,
                    "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?=\r\n"
                    " =?UTF-8?B?w6k=?="},
        SubjectCase{"LongChinese", Repeat("汇总表格", 40) + ".xlsx.7z.001/3/2/1", true, ""},
        SubjectCase{"FourByteCharacters", Repeat("\xF0\x9F\x98\x80", 30) + "/1/0/0", true, ""},
        // Would be taken for an encoded word and come back as "A.txt".
        SubjectCase{"LooksEncoded", "=?utf-8?B?QQ==?=.txt/1/0/0", true, ""},
        // A line break in a file name must not start a header of its own.
        SubjectCase{"LineBreak", "a\r\nBcc: x@y/1/0/0", true, ""},
        // Not UTF-8 (GBK from elsewhere): encoded byte for byte all the same.
        SubjectCase{"NotUtf8", "\xB1\xA8\xB8\xE6.doc/1/0/0", true, ""},
        SubjectCase{"TooLongForOneLine", std::string(1000, 'a'), true, ""}),
    [](const testing::TestParamInfo<SubjectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace harbolinth
