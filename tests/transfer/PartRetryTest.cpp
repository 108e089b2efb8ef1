#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "config/AccountRecord.h"
#include "mail/smtp/SMTP.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "tests/mail/smtp/FakeSmtpServer.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::FakeSmtpServer;

// The mailbox drive asked again for a part after a failure. A server that answered 250 and
// then dropped the connection has that part: the retry must not leave a second copy. A part
// of a new upload of the same file is sent, whatever the last one did.
TEST(PartRetryTest, PartTheServerTookIsNotSentAgainInThatUpload) {
    const fs::path dir = fs::temp_directory_path() / ("harbolinth-part-retry-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string part0 = (dir / "f.bin.001").string();
    const std::string part1 = (dir / "f.bin.002").string();
    std::ofstream(part0, std::ios::binary) << std::string(3000, 'a');
    std::ofstream(part1, std::ios::binary) << std::string(3000, 'b');

    std::optional<FakeSmtpServer> server(std::in_place, std::vector<FakeSmtpServer::Step>{
        {"220 fake ESMTP\r\n"},
        {"250-fake.example\r\n250 AUTH LOGIN\r\n"},
        {"334 VXNlcm5hbWU6\r\n"},
        {"334 UGFzc3dvcmQ6\r\n"},
        {"235 2.7.0 ok\r\n"},
        {"250 2.1.0 Ok\r\n"},
        {"250 2.1.5 Ok\r\n"},
        {"354 go ahead\r\n", true},
        {"250 2.0.0 queued\r\n", false, true}});
    AccountRecord account;
    account.userName = "alice@example.test";
    account.password = "pw";
    account.pop3Server = account.smtpServer = "127.0.0.1";
    account.pop3Port = 1;
    account.smtpPort = server->Port();
    account.plainLogin = 1;  // the fake speaks no TLS
    HarbolinthStoreRemote drive;
    ASSERT_EQ(drive.SetAccount(account), 0);
    SMTP::Timeouts limits;
    limits.greetingMs = limits.commandMs = limits.dataStartMs = limits.dataEndMs = 30000;  // guards
    drive.GetSmtp().SetTimeouts(limits);

    ItemInfo item;
    item.name = u"f.bin";
    item.path = u"/f.bin";
    item.partFiles = {part0, part1};
    ITreeStoreRemote::Out call;
    ASSERT_EQ(drive.CreateItem(ContainerInfo(), item, 0, call), S_OK);
    call.Reset();
    ASSERT_EQ(drive.WriteItem(item, u"f.bin/2/0", 0, 0, call), S_OK);
    call.Reset();
    EXPECT_EQ(drive.WriteItem(item, u"f.bin/2/0", 0, 0, call), S_OK) << "taken already";
    ASSERT_TRUE(call);
    EXPECT_EQ(call->Outcome(), S_OK);
    call.Reset();
    EXPECT_EQ(server->Messages().size(), 1u);
    EXPECT_EQ(drive.WriteItem(item, u"f.bin/2/1", 1, 0, call), -1) << "the next part finds the connection gone";

    server.reset();  // from here every connection is refused
    ASSERT_EQ(drive.CompleteItem(item, 0, call), S_OK);
    call.Reset();
    EXPECT_EQ(drive.CreateItem(ContainerInfo(), item, 0, call), E_MAIL_FAILED);
    EXPECT_EQ(drive.WriteItem(item, u"f.bin/2/0", 0, 0, call), -1) << "a new upload sends the part again";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace harbolinth
