#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mime/MimeDecoder.h"
#include "tests/mail/mime/MailFixture.h"

namespace harbolinth {
namespace {

using testing_mime::MailFixture;

// Mails composed by Python's email package, in the ways mail programs compose them: a
// multipart message, an attachment beside a multipart/alternative, a single-part message,
// the legacy API with encoded subjects in UTF-8 (B and Q), GB2312 and GB18030, long and
// non-ASCII file names in RFC 2231 form, half of them saved as POP3 RETR replies.
class PythonMailTest : public MailFixture {
protected:
    void SetUp() override {
        MailFixture::SetUp();
        const std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" +
                                    HARBOLINTH_MIME_TEST_DATA + "/compose_mails.py' '" +
                                    dir_.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "python3 is needed: " << command;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() == ".mail") cases_.push_back(entry.path().stem().string());
        }
        std::sort(cases_.begin(), cases_.end());
        ASSERT_EQ(cases_.size(), 36u);
    }

    std::vector<std::string> cases_;
};

TEST_F(PythonMailTest, AttachmentsComeOutByteExact) {
    for (const auto& name : cases_) {
        SCOPED_TRACE(name);
        const std::string target = PathOf(name + ".out");
        EXPECT_EQ(MimeDecoder::ExtractAttachment(PathOf(name + ".mail"), target), S_OK);
        EXPECT_EQ(ReadFile(target), ReadFile(PathOf(name + ".bin")));
    }
}

TEST_F(PythonMailTest, SubjectsDecodeToWhatWasWritten) {
    for (const auto& name : cases_) {
        SCOPED_TRACE(name);
        const std::string folded = ReadFile(PathOf(name + ".header"));
        const std::string expected = ReadFile(PathOf(name + ".subject"));
        EXPECT_EQ(MimeDecoder::DecodeHeader(folded), expected);
        // As a reader that unfolds before decoding hands it over.
        std::string unfolded = folded;
        for (size_t pos; (pos = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(pos, 2);
        EXPECT_EQ(MimeDecoder::DecodeHeader(unfolded), expected);
    }
}

}  // namespace
}  // namespace harbolinth
