#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MailText.h"
#include "ScratchDir.h"
#include "mail/pop3/POP3.h"
#include "tests/mail/net/MailEnv.h"

namespace harbolinth::test {

// Tests against the real servers of tests/mailenv/mailenv.sh, on one test account. Other
// tests may use the same mailbox at the same time, so nothing here empties it: every mail
// a test puts in carries the test's tag in its subject and Message-ID, only those mails
// are looked at, and those still there are deleted at the end.
template <class Base = testing::Test>
class Pop3MailEnvFixture : public MailEnvTest<Base> {
protected:
    static constexpr const char* kAddressVariable = "HARBOLINTH_TEST_CAROL_ADDRESS";
    static constexpr const char* kPasswordVariable = "HARBOLINTH_TEST_CAROL_PASSWORD";

    void SetUp() override {
        MailEnvTest<Base>::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        const char* address = std::getenv(kAddressVariable);
        const char* password = std::getenv(kPasswordVariable);
        ASSERT_TRUE(address != nullptr && password != nullptr)
            << kAddressVariable << " and " << kPasswordVariable << " are missing";
        address_ = address;
        password_ = password;
        const char* smtpPort = std::getenv("HARBOLINTH_TEST_SMTP_PORT");
        smtpPort_ = smtpPort != nullptr ? smtpPort : "25";
        static std::atomic<int> counter{0};
        tag_ = "p" + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr)) + "n" +
               std::to_string(counter++);
    }

    void TearDown() override {
        if (!delivered_.empty()) RunHelper("purge", delivered_);
    }

    const MailEnv& Env() const { return this->env_; }

    // Writes a mail for the next Deliver; returns its Message-ID.
    std::string AddMail(const std::string& subject, const std::string& date,
                        const std::string& attachment = {}) {
        const std::string id = "<" + tag_ + "." +
                               std::to_string(pending_.size() + delivered_.size()) +
                               "@harbolinth.test>";
        const std::string path =
            dir_.PathOf("mail" + std::to_string(delivered_.size() + pending_.size()));
        WriteFile(path, ComposeMail(address_, subject, date, id, attachment));
        pending_.push_back(path);
        pendingIds_.push_back(id);
        return id;
    }

    // Sends the mails of AddMail and waits until the mailbox shows them.
    void Deliver() {
        std::vector<std::string> arguments = {
            Env().host, smtpPort_, std::to_string(Env().pop3sPort), address_, kPasswordVariable};
        std::string command = Python() + " deliver";
        for (const auto& argument : arguments) command += " '" + argument + "'";
        for (const auto& path : pending_) command += " '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        delivered_.insert(delivered_.end(), pendingIds_.begin(), pendingIds_.end());
        pending_.clear();
        pendingIds_.clear();
    }

    // Puts the mails of AddMail straight into the mailbox (past SMTP, thousands a second)
    // with tests/mailenv/mailenv.sh deliver.
    void DeliverStraight() {
        const std::string folder = dir_.PathOf("straight");
        std::filesystem::create_directory(folder);
        for (const auto& path : pending_) {
            std::filesystem::rename(path, folder + "/" + std::filesystem::path(path).filename().string());
        }
        const std::string command = std::string("'") + HARBOLINTH_POP3_TEST_DATA +
                                    "/../../../mailenv/mailenv.sh' deliver '" +
                                    address_.substr(0, address_.find('@')) + "' '" + folder +
                                    "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::filesystem::remove_all(folder);
        delivered_.insert(delivered_.end(), pendingIds_.begin(), pendingIds_.end());
        pending_.clear();
        pendingIds_.clear();
    }

    // Deletes mails as another mail client would, committing at once.
    void DeleteElsewhere(const std::vector<std::string>& ids) {
        ASSERT_EQ(RunHelper("delete", ids), 0);
    }

    int32_t ConfigureDirect(POP3& pop3, bool implicitTls, const std::string& password) {
        return pop3.Configure(Env().host, implicitTls ? Env().pop3sPort : Env().pop3Port, address_,
                              password, indexPath_, implicitTls ? 1 : 0, nullptr);
    }

    // This test's entries of the index, by decoded subject.
    std::map<std::string, MailIndexEntry> Own(const POP3& pop3) const {
        MailIndex index;
        pop3.GetIndex(index);
        std::map<std::string, MailIndexEntry> own;
        for (const MailRecord& mail : index) {
            if (mail.Name().find(tag_) != std::string_view::npos) {
                own.emplace(std::string(mail.Name()), mail.ToEntry());
            }
        }
        return own;
    }

    ScratchDir dir_;
    const std::string indexPath_ = dir_.PathOf("FileList.xml");
    std::string address_;
    std::string password_;
    std::string tag_;

private:
    static std::string Python() {
        return std::string("'") + HARBOLINTH_PYTHON3 + "' '" + HARBOLINTH_POP3_TEST_DATA +
               "/mailbox.py'";
    }

    int RunHelper(const char* verb, const std::vector<std::string>& ids) {
        std::string command = Python() + " " + verb + " '" + Env().host + "' '" +
                              std::to_string(Env().pop3sPort) + "' '" + address_ + "' " +
                              kPasswordVariable;
        for (const auto& id : ids) command += " '" + id + "'";
        return std::system(command.c_str());
    }

    std::string smtpPort_;
    std::vector<std::string> pending_;
    std::vector<std::string> pendingIds_;
    std::vector<std::string> delivered_;
};

}  // namespace harbolinth::test
