#pragma once

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLocale>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/netdrive/CNetDriveDlg.h"
#include "app/netdrive/MailboxListModel.h"
#include "app/netdrive/TransferCommands.h"
#include "tests/app/session/SessionFixture.h"

namespace harbolinth::test {

// The mailbox pane over a session logged in to kate's mailbox on the real servers, its
// questions answered by a script. Mails that look like stored parts are put into the
// mailbox by a small script, as another client would.
class PaneFixture : public SessionFixture {
protected:
    PaneFixture() : SessionFixture("kate") {}

    void SetUp() override {
        // A big mailbox is emptied in one session first; the general cleaner deletes mail
        // by mail.
        Purge("KATE");
        SessionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(session_->Login(account_), 0);
        // The desktop's type names in the program's language, as the program sets it.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        pane_ = std::make_unique<CNetDriveDlg>(*session_, prompter_);
        pane_->resize(640, 420);
        pane_->Commands().SetLocalFolderSource([this] { return (Desktop() / "dl").string(); });
        // The pane lists the tree's root as it opens.
        ASSERT_TRUE(WaitFor([this] { return !pane_->Busy(); }));
    }

    void TearDown() override {
        pane_.reset();
        Purge("KATE");
        SessionFixture::TearDown();
    }

    static void Purge(const std::string& account) {
        const char* address = std::getenv(("HARBOLINTH_TEST_" + account + "_ADDRESS").c_str());
        const char* host = std::getenv("HARBOLINTH_TEST_MAIL_HOST");
        const char* port = std::getenv("HARBOLINTH_TEST_POP3S_PORT");
        if (!address || !host || !port) return;
        const std::string command = std::string(HARBOLINTH_PYTHON3) + " " + HARBOLINTH_EMPTY_MAILBOX_SCRIPT +
                                    " " + host + " " + port + " " + address + " HARBOLINTH_TEST_" + account +
                                    "_PASSWORD";
        EXPECT_EQ(std::system(command.c_str()), 0) << "the mailbox could not be emptied";
    }

    // A watchdog, not a time limit: something that never happens fails the test.
    static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 240000); }

    // Runs a navigation of the pane and waits for its end; true when it listed.
    bool Listing(const std::function<void()>& navigate) {
        bool finished = false;
        bool listed = false;
        const auto connection = QObject::connect(pane_.get(), &CNetDriveDlg::listingFinished,
                                                 [&](bool ok) { finished = true; listed = ok; });
        navigate();
        EXPECT_TRUE(WaitFor([&] { return finished; }));
        QObject::disconnect(connection);
        return listed;
    }
    bool ShowAccount() { return Listing([this] { pane_->ShowAccountFolder(); }); }
    bool RefreshPane() { return Listing([this] { pane_->Refresh(); }); }

    MailboxListModel& Model() { return *pane_->Model(); }

    // Every row of the list, read through the model as drawing would read them.
    std::vector<MailboxRow> Rows() {
        std::vector<MailboxRow> rows;
        MailboxListModel& model = Model();
        const int count = model.rowCount();
        EXPECT_TRUE(WaitFor([&] {
            for (int row = 1; row < count; ++row) {
                if (!model.RowAt(row)) return false;
            }
            return true;
        }));
        for (int row = 1; row < count; ++row) {
            if (const MailboxRow* read = model.RowAt(row)) rows.push_back(*read);
        }
        return rows;
    }

    // The list row of the file named name (plain text, as shown); -1 when there is none.
    int RowNamed(const QString& name) {
        const std::vector<MailboxRow> rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == name) return static_cast<int>(i) + 1;
        }
        return -1;
    }

    void Select(const std::vector<int>& rows) {
        QItemSelectionModel* selection = pane_->List()->selectionModel();
        selection->clearSelection();
        for (const int row : rows) {
            selection->select(Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Runs a transfer command and waits until it has done all it will; the families it
    // started.
    QList<int> Run(TransferCommands& commands, const std::function<void()>& command) {
        QList<int> started;
        bool finished = false;
        const auto onStarted = QObject::connect(&commands, &TransferCommands::familiesStarted,
                                                [&](QList<int> ids) { started += ids; });
        const auto onFinished = QObject::connect(&commands, &TransferCommands::commandFinished,
                                                 [&] { finished = true; });
        command();
        EXPECT_TRUE(WaitFor([&] { return finished; }));
        QObject::disconnect(onStarted);
        QObject::disconnect(onFinished);
        return started;
    }
    QList<int> Run(const std::function<void()>& command) { return Run(pane_->Commands(), command); }

    // Waits for the families to end; true when all completed.
    bool AllCompleted(const QList<int>& ids) {
        bool all = true;
        for (const int id : ids) {
            if (!waiter_.WaitEnded(id)) return false;
            all = all && session_->Jobs().FindFamily(id)->state == FamilyState::Completed;
        }
        return all;
    }

    // Mails one message per line ("subject" or "subject\tsender") to address, and waits
    // until the server has delivered them.
    // attach: each mail carries its file, so that it downloads.
    void SendMails(const std::vector<std::string>& lines, const std::string& address = {}, bool attach = false) {
        const std::string to = address.empty() ? account_.userName : address;
        const std::string command = std::string(HARBOLINTH_PYTHON3) + " " + HARBOLINTH_SEND_MAILS_SCRIPT +
                                    " " + env_.host + " 25 " + to + (attach ? " --attach" : "");
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        for (const std::string& line : lines) std::fprintf(pipe, "%s\n", line.c_str());
        ASSERT_EQ(::pclose(pipe), 0) << "the mails could not be sent";
        ASSERT_TRUE(WaitForMailQueueToDrain(to, std::chrono::seconds(600)));
    }

    ScriptedPrompter prompter_;
    std::unique_ptr<CNetDriveDlg> pane_;
};

}  // namespace harbolinth::test
