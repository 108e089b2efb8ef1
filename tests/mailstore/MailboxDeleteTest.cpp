#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "store/ItemListing.h"
#include "tests/mail/pop3/FakePop3Server.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::FakeMailbox;
using test::FakePop3Server;

// Deleting a stored file against a scripted server: the faults a real server does not show
// on demand (a refused DELE, a session lost between two DELEs).
class MailboxDeleteTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("harbolinth-delete-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int i = 0; i < 3; ++i) {
            mailbox_.mails.push_back(FakeMailbox::Make(
                "uid-" + std::to_string(i + 1), "f.bin/3/" + std::to_string(i) + "/0", "x\r\n"));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The handler answers from the three-part file; dele decides a DELE's fate on a
    // connection: "+OK", "-ERR", or "" to drop the connection without an answer.
    FakePop3Server::Handler Serving(std::function<std::string(int, const std::string&)> dele) {
        return [this, dele](FakePop3Server::Session& session, const std::string& command) {
            if (command == "UIDL") {
                session.Send(mailbox_.Uidl());
            } else if (command == "LIST") {
                session.Send(mailbox_.List());
            } else if (command.rfind("DELE ", 0) == 0) {
                const std::string answer = dele(session.Index(), command);
                if (answer.empty()) return false;
                session.Send(answer + "\r\n");
            } else {
                const std::string reply = mailbox_.Reply(command);
                session.Send(reply.empty() ? "-ERR unknown\r\n" : reply);
            }
            return true;
        };
    }

    // The listed file and the drive's verdict on deleting it: 0 deleted, 1 not.
    int32_t DeleteTheFile(const FakePop3Server& server) {
        HarbolinthStoreRemote drive;
        AccountRecord account;
        account.userName = "me@example.test";
        account.password = "secret";
        account.pop3Server = "127.0.0.1";
        account.pop3Port = server.Port();
        account.smtpServer = "127.0.0.1";
        account.smtpPort = server.Port();
        account.plainLogin = true;  // the scripted server offers no STLS
        account.fileListPath = (dir_ / "FileList.xml").string();
        drive.SetAccount(account);
        ContainerInfo folder;
        folder.path = u"/me@example.test/";
        ITreeStoreRemote::Out call;
        EXPECT_EQ(drive.ListSubContainersAndItemCount(folder, call), S_OK);
        call.Reset();
        EXPECT_EQ(drive.ListSubItems(folder, 0, 31, 1, call), S_OK);
        auto listing = call->TakePayload<ItemListing>();
        if (!listing || listing->items.size() != 1) {
            ADD_FAILURE() << "the three parts make one file";
            return -1;
        }
        const ItemInfo item = listing->items[0]->info;
        call.Reset();
        EXPECT_EQ(drive.DeleteItem(item, call), S_OK);
        return call ? call->PayloadCode() : -1;
    }

    fs::path dir_;
    FakeMailbox mailbox_;
};

// The verdict is every part's, not the last one's: a file with a part left is not deleted.
TEST_F(MailboxDeleteTest, AFileIsDeletedOnlyWhenEveryPartIs) {
    FakePop3Server server({"TOP", "UIDL", "USER"}, Serving([](int, const std::string& command) {
        return command == "DELE 2" ? "-ERR locked" : "+OK";
    }));
    EXPECT_EQ(DeleteTheFile(server), 1);
    EXPECT_EQ(server.CountOf("DELE"), 3u);
    EXPECT_EQ(server.CountOf("QUIT"), 1u)
        << "only the listing's: the marks of the other parts are not committed";
}

// DELE marks live in their session: when it is lost between two parts, the server keeps
// the mails marked before, so the new session marks the whole file again before QUIT.
TEST_F(MailboxDeleteTest, PartsMarkedInALostSessionAreMarkedAgain) {
    FakePop3Server server({"TOP", "UIDL", "USER"},
                          Serving([](int connection, const std::string& command) {
                              // 0 is the listing's session, 1 the deletion's.
                              return connection == 1 && command == "DELE 2" ? "" : "+OK";
                          }));
    EXPECT_EQ(DeleteTheFile(server), 0);
    EXPECT_EQ(server.CountOf("DELE 1"), 2u) << "once in each session";
    EXPECT_EQ(server.CountOf("DELE 2"), 2u);
    EXPECT_EQ(server.CountOf("DELE 3"), 1u);
}

}  // namespace
}  // namespace harbolinth
