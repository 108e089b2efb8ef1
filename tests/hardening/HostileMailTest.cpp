#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/session/SessionFixture.h"

// Under AddressSanitizer freed memory waits in a quarantine of 256 MiB before it is reused,
// which would swamp the bounds measured here; a small one keeps the measure meaningful.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

// The peak resident memory of this process since the last Reset, in bytes.
class PeakMemory {
public:
    // Starts a new peak from what is resident now.
    static void Reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
    static uint64_t Peak() { return Field("VmHWM:"); }
    static uint64_t Resident() { return Field("VmRSS:"); }

private:
    static uint64_t Field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size())) * 1024;
        }
        return 0;
    }
};

// Mail a stranger could send, put straight into the mailbox: the form the program's own
// mails have (an empty text part and one base64 attachment), with any Subject.
class HostileMailTest : public test::SessionFixture {
protected:
    HostileMailTest() : SessionFixture("heidi") {}

    // Writes the mail to a file to deliver; body is the attachment's base64 text as it stands.
    fs::path MailFile(const std::string& subject, const std::string& body) {
        const fs::path path = home_ / "mails" / std::to_string(written_++);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << Headers(subject) << body << "\r\n--b1--\r\n";
        return path;
    }

    static std::string Headers(const std::string& subject) {
        return "From: <stranger@example.org>\r\nTo: <heidi@harbolinth.test>\r\nSubject: " + subject +
               "\r\nDate: Tue, 08 Dec 2026 14:08:30 +0800\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\n\r\n"
               "--b1\r\nContent-Type: application/octet-stream; name=\"part.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"part.bin\"\r\n\r\n";
    }

    void TearDown() override {
        // Thousands of mails: the server drops them at once, where a POP3 client would send
        // a DELE for each.
        if (!env_.mailenvDir.empty()) {
            const std::string command = "doveadm -c '" + env_.mailenvDir + "/dovecot.conf' expunge -u '" +
                                        account_.userName + "' mailbox INBOX all";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        SessionFixture::TearDown();
    }

    // Every mail written so far, in the order written, past SMTP and its size limit.
    void Deliver() {
        const std::string command = std::string(HARBOLINTH_MAILENV_SCRIPT) + " deliver heidi '" +
                                    (home_ / "mails").string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the mails were not delivered";
        fs::remove_all(home_ / "mails");
    }

    static const ItemInfo* Find(const std::vector<ItemInfo>& items, const std::u16string& name) {
        for (const ItemInfo& item : items) {
            if (item.name == name) return &item;
        }
        return nullptr;
    }

    int written_ = 0;
};

constexpr uint64_t kMiB = 1024 * 1024;

// Subjects that claim a million parts or more parts than 32 bits hold, and thousands of mails
// of one name: the listing costs what the mails cost and shows the claims as incomplete files
// (which the mailbox pane never offers for download).
TEST_F(HostileMailTest, ClaimedPartCountsCostNoMoreThanTheMails) {
    const std::string part = "aGVsbG8=";  // "hello"
    for (int i = 0; i < 3; ++i) MailFile("million.bin/1000000/" + std::to_string(i) + "/0", part);
    for (int i = 0; i < 2; ++i) MailFile("huge.bin/2147483648/" + std::to_string(i) + "/0", part);
    for (int i = 0; i < 2000; ++i) MailFile("same.bin/3/0/0", part);
    for (int i = 1; i <= 1500; ++i) MailFile("one.bin/" + std::to_string(i) + "/0/0", part);
    MailFile("ok.txt/1/0/0", part);
    Deliver();

    ASSERT_EQ(session_->Login(account_), 0);
    PeakMemory::Reset();
    const uint64_t before = PeakMemory::Resident();
    const std::vector<ItemInfo> items = ListOnce();
    RecordProperty("listing_peak_growth_bytes", std::to_string(PeakMemory::Peak() - before));
    EXPECT_LT(PeakMemory::Peak() - before, 64 * kMiB) << "the listing's memory grew with the claims";

    const ItemInfo* million = Find(items, u"million.bin");
    ASSERT_NE(million, nullptr);
    EXPECT_TRUE(million->incomplete);
    EXPECT_EQ(million->parts.size(), 3u);
    const ItemInfo* huge = Find(items, u"huge.bin");
    ASSERT_NE(huge, nullptr);
    EXPECT_TRUE(huge->incomplete);
    EXPECT_EQ(huge->parts.size(), 2u);
    const ItemInfo* same = Find(items, u"same.bin");
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(same->incomplete) << "2000 copies of part 0 never stand in for parts 1 and 2";
    EXPECT_EQ(same->parts.size(), 1u);
    size_t spares = 0;
    for (const auto& [index, copies] : same->spareParts) spares += copies.size();
    EXPECT_LE(spares, 64u) << "the copies are walked no further than a bound";
    const ItemInfo* one = Find(items, u"one.bin");
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->incomplete) << "only one.bin/1 is whole; the other counts are not listed again";
    ASSERT_NE(Find(items, u"ok.txt"), nullptr);
    EXPECT_EQ(items.size(), 5u);
}

// One attachment line of 200 MiB without a line break (delivered past SMTP's 50 MiB limit):
// the listing and the download stream it in bounded memory.
TEST_F(HostileMailTest, AnEndlessAttachmentLineIsReadInBoundedMemory) {
    const fs::path mail = MailFile("line.bin/1/0/0", "");
    {
        std::ofstream out(mail, std::ios::binary | std::ios::trunc);
        out << Headers("line.bin/1/0/0");
        const std::string block(kMiB, 'A');
        for (int i = 0; i < 200; ++i) out << block;
        out << "\r\n--b1--\r\n";
    }
    Deliver();

    ASSERT_EQ(session_->Login(account_), 0);
    PeakMemory::Reset();
    const uint64_t before = PeakMemory::Resident();
    const std::vector<ItemInfo> items = ListOnce();
    EXPECT_LT(PeakMemory::Peak() - before, 64 * kMiB) << "the listing read the body";
    ASSERT_EQ(items.size(), 1u);
    EXPECT_GT(items[0].size, 200 * kMiB);

    PeakMemory::Reset();
    const uint64_t start = PeakMemory::Resident();
    const FamilyState end = Download(items[0]);
    const uint64_t growth = PeakMemory::Peak() - start;
    RecordProperty("download_peak_growth_bytes", std::to_string(growth));
    EXPECT_LT(growth, 64 * kMiB) << "the download held the mail in memory";

    // The line is base64 of 150 MiB of zero bytes: the download either fails or yields
    // exactly that, never something else passed off as the stored file.
    const fs::path target = Desktop() / "dl" / "line.bin";
    if (end != FamilyState::Completed) {
        EXPECT_FALSE(fs::exists(target));
    } else {
        ASSERT_EQ(fs::file_size(target), 150 * kMiB);
        std::ifstream in(target, std::ios::binary);
        std::string chunk(kMiB, '\1');
        bool zeros = true;
        while (zeros && in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
            zeros = chunk.find_first_not_of('\0') == std::string::npos;
        }
        EXPECT_TRUE(zeros) << "the decoded attachment differs from what the line encodes";
    }
    EXPECT_TRUE(fs::is_empty(Temp()));
}

}  // namespace
}  // namespace harbolinth
