/*
 * Drives the whole window program inside this process against the mail environment's real servers.
 * Each test logs in through the login dialog's named fields, then checks the banner, panes,
 * transfers, prompts and threads. SetUp empties the mailbox, starts an AppController with the
 * scripted prompter and waits for a login dialog that is not busy. TearDown drops the controller
 * before emptying the mailbox again. No prompt reaches a person: prompter_ is given its answers in
 * advance and records each question. The tests that watch responsiveness run the window thread
 * through RunUntil, which keeps the longest stall in longestStallMs_.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/localdrive/CLocalDriveDlg.h"
#include "app/localdrive/LocalListModel.h"
#include "app/netdrive/CNetDriveDlg.h"
#include "app/netdrive/MailboxListModel.h"
#include "app/netdrive/TransferCommands.h"
#include "app/transfers/CProgressDlg.h"
#include "app/dialogs/StringTable.h"
#include "app/session/AccountLock.h"
#include "app/window/AppController.h"
#include "app/window/BackgroundWorkers.h"
#include "app/window/CMainDlg.h"
#include "app/window/CUpperImage.h"
#include "app/window/MainCommand.h"
#include "app/session/Session.h"
#include "config/ProgramSettings.h"
#include "config/SettingsFolders.h"
#include "store/TreeStore.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"
#include "tests/app/RunWindowThreadUntil.h"
#include "tests/app/WindowStallLimit.h"
#include "tests/app/localdrive/DropOnViewport.h"
#include "tests/app/window/ScratchHome.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mailstore/MailboxCleaner.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::kWindowStallLimitMs;

// Long enough for a loaded machine; a login that hangs fails the test instead of the run.
constexpr int kWatchdogMs = 120000;

// Takes the bytes as they are; a file that can't be opened gives an empty string, so the find
// checks fail instead of throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Threads of this process now.
int ThreadCount() {
    // Each entry of /proc/self/task is one thread of this process, so the number of entries is the
    // thread count; this holds only on Linux.
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The window program in-process against the real servers, on the account ivan, in a scratch
// home without a keyring and without a tray. Its messages and questions are scripted.
class WindowMailEnvTest : public test::MailEnvTest<> {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        // When the base skipped the test or failed fatally, nothing below runs, and home_ and
        // account_ stay empty, which TearDown checks.
        if (IsSkipped() || HasFatalFailure()) return;
        const char* address = std::getenv("HARBOLINTH_TEST_IVAN_ADDRESS");
        const char* password = std::getenv("HARBOLINTH_TEST_IVAN_PASSWORD");
        ASSERT_TRUE(address && password) << "the mail environment has no account ivan";
        home_ = std::make_unique<test::ScratchHome>("window-ivan");
        account_.userName = address;
        account_.password = password;
        account_.pop3Server = env_.host;
        account_.pop3Port = env_.pop3sPort;
        account_.smtpServer = env_.host;
        account_.smtpPort = env_.smtpsPort;
        // SSL is on, matching the pop3s and smtps ports taken from the environment.
        account_.ssl = 1;
        // Emptied before the window starts, so each test sees only the mails it sends; the index
        // file lives in the scratch home and goes away with it.
        test::EmptyMailbox(account_, (home_->Path() / "empty-index.xml").string());
        // The desktop's type names in the program's language, as its main() sets it.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // The settings folders are read after ScratchHome has set HOME and the XDG variables, so
        // the program keeps its configuration and data inside the scratch home.
        controller_ = std::make_unique<AppController>(prompter_, CMainDlg::Options{SettingsFolders::FromEnvironment(), false, {}});
        ASSERT_TRUE(controller_->Start());
        WaitForLoginDialog();
    }

    void TearDown() override {
        // The controller goes first, so the window and its session are gone before the mailbox is
        // emptied and the scratch folder removed.
        controller_.reset();
        // Skipped when SetUp returned early, so no test without an account or a home tries to
        // reach the server.
        if (home_ && !account_.userName.empty()) {
            test::EmptyMailbox(account_, (home_->Path() / "empty-index.xml").string());
        }
        home_.reset();
    }

    // Dereferences MainWindow without a check, so it is only valid while the controller has a
    // window.
    CMainDlg& Window() { return *controller_->MainWindow(); }

    void WaitForLoginDialog() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                CMainDlg* window = controller_->MainWindow();
                // A visible dialog can still be busy, so the wait lasts until it is not, because
                // the caller types into it next.
                return window && window->UserDialog() && window->UserDialog()->isVisible() &&
                       !window->UserDialog()->Busy();
            },
            kWatchdogMs))
            << "no login dialog";
    }

    template <class Widget>
    Widget* Field(const char* name) {
        // Looks the field up by its object name among the login dialog's children; a missing field
        // is reported under that name.
        Widget* widget = Window().UserDialog()->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Type(QLineEdit* edit, const std::string& text) {
        // Cleared first so the text replaces what the dialog already holds, such as the address
        // and password remembered after a log out.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }

    // Types the account into the login dialog and confirms it.
    void LogIn(const AccountRecord& account) {
        Type(Field<QComboBox>("userName")->lineEdit(), account.userName);
        Type(Field<QLineEdit>("password"), account.password);
        Type(Field<QLineEdit>("pop3Server"), account.pop3Server);
        // Ports are typed as decimal text: a port of 995 becomes the three keys 9, 9 and 5.
        Type(Field<QLineEdit>("pop3Port"), std::to_string(account.pop3Port));
        Type(Field<QLineEdit>("smtpServer"), account.smtpServer);
        Type(Field<QLineEdit>("smtpPort"), std::to_string(account.smtpPort));
        Field<QCheckBox>("ssl")->setChecked(account.ssl != 0);
        Field<QCheckBox>("plainLogin")->setChecked(account.plainLogin != 0);
        // The click only starts the login; LoginOutcome waits for its result.
        QTest::mouseClick(Field<QPushButton>("ok"), Qt::LeftButton);
    }

    // The outcome of the login under way (true: listed).
    bool LoginOutcome() {
        // The spy is made after LogIn's click, so this relies on loginFinished coming later, from
        // the event loop that wait runs.
        QSignalSpy finished(&Window(), &CMainDlg::loginFinished);
        EXPECT_TRUE(finished.wait(kWatchdogMs)) << "the login never ended";
        // The first argument of the first emission is the result; a wait that timed out gives
        // false.
        return !finished.isEmpty() && finished.takeFirst().at(0).toBool();
    }

    std::vector<QString> AskedTexts() const {
        std::vector<QString> texts;
        // Keeps only the texts, in the order the questions were asked.
        for (const auto& asked : prompter_.AskedPrompts()) texts.push_back(asked.text);
        return texts;
    }

    // Mails one message per subject to ivan, as stored parts look to a listing, and waits
    // until the server has delivered them.
    void SendMails(const std::vector<std::string>& subjects) {
        // The script gets the host, port 25 and ivan's address as arguments, and one subject per
        // line on its input.
        const std::string command = std::string(HARBOLINTH_PYTHON3) + " " + HARBOLINTH_SEND_MAILS_SCRIPT + " " +
                                    env_.host + " 25 " + account_.userName;
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        for (const std::string& subject : subjects) std::fprintf(pipe, "%s\n", subject.c_str());
        // pclose returns the script's wait status, which is 0 only when it exited normally with 0.
        ASSERT_EQ(::pclose(pipe), 0) << "the mails could not be sent";
        // Delivery is checked on the server's queue and may take up to ten minutes on a loaded
        // machine.
        ASSERT_TRUE(test::WaitForMailQueueToDrain(account_.userName, std::chrono::seconds(600)));
    }

    std::string MakeDesktopFile(const fs::path& relative, size_t size) {
        std::string bytes(size, '\0');
        // Fills the file with a fixed pattern of lower-case letters: i = 0 gives 'a', i = 1 gives
        // (7 + 0) % 26 = 7, 'h', and i = 13 gives (91 + 1) % 26 = 14, 'o'. The bytes are returned
        // so a download can be compared with them.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // the function returns; its parent folder must already exist.
        std::ofstream(home_->Path() / "Desktop" / relative, std::ios::binary) << bytes;
        return bytes;
    }

    // Runs the window thread until done holds, keeping its longest stall.
    bool RunUntil(const std::function<bool()>& done) {
        // When done already holds, the window thread is not run at all; otherwise it runs until
        // done holds or kWatchdogMs passes, raising longestStallMs_ to any longer stall.
        return done() || test::RunWindowThreadUntil(done, longestStallMs_, kWatchdogMs);
    }

    CLocalDriveDlg& LocalPane() { return *Window().LocalPane(); }
    CNetDriveDlg& MailboxPane() { return *Window().MailboxPane(); }
    CProgressDlg& TransferList() { return *Window().TransferList(); }

    // The list row of the local pane showing name, once every row has been read; -1 when
    // the folder on show has none.
    int LocalRowNamed(const QString& name) {
        LocalListModel& model = *LocalPane().Model();
        // Row 0 is never compared.
        for (int row = 1; row < model.rowCount(); ++row) {
            // A row not yet read ends the search with -1 after asking for it, so a RunUntil loop
            // calls again once the model has filled it in; rows are only matched in order.
            if (!model.Row(row)) {
                model.index(row, 0).data();  // asks for it, as drawing would
                return -1;
            }
            if (model.index(row, 0).data().toString() == name) return row;
        }
        return -1;
    }
    // The same in the mailbox pane, for a whole stored file.
    int MailboxRowNamed(const QString& name) {
        MailboxListModel& model = *MailboxPane().Model();
        for (int row = 1; row < model.rowCount(); ++row) {
            const MailboxRow* read = model.RowAt(row);
            if (!read) {
                model.index(row, 0).data();
                return -1;
            }
            // A row with the name but valid false is passed over, so the search goes on past it.
            if (read->name == name && read->valid) return row;
        }
        return -1;
    }

    // Drops data on the local pane's list as a drag from the mailbox pane ends; true when
    // the pane took it.
    bool DropOnLocalPane(const QMimeData& data) { return test::DropOnViewport(LocalPane().List()->viewport(), data); }

    std::unique_ptr<test::ScratchHome> home_;
    // Filled in SetUp from the environment's ivan account and the server ports; tests copy it to
    // try other settings.
    AccountRecord account_;
    ScriptedPrompter prompter_;
    std::unique_ptr<AppController> controller_;
    // Kept across every RunUntil of a test, so it holds the longest stall of the whole test.
    int64_t longestStallMs_ = 0;
};

TEST_F(WindowMailEnvTest, LoginShowsTheAddressInTheBannerAndHoldsTheAccount) {
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome()) << "asked: " << AskedTexts().size();
    EXPECT_EQ(Window().Banner()->UserName().toStdString(), account_.userName);
    EXPECT_EQ(Window().WaitingDialog(), nullptr);
    EXPECT_TRUE(prompter_.AskedPrompts().empty());
    // The login writes the account into Config.xml in the scratch configuration folder.
    EXPECT_NE(ReadAll(home_->ConfigFolder() / "Config.xml").find("<Name>" + account_.userName + "</Name>"),
              std::string::npos);

    // harbolinth-cli on the same account is told who has it.
    AccountLock cli;
    // Another program trying the same account folder is refused while this process holds it, and
    // is told the holder's program name and process id.
    EXPECT_FALSE(cli.TryLock(SettingsFolders::FromEnvironment().AccountFolder(account_.userName), "harbolinth-cli"));
    EXPECT_EQ(cli.OtherHolder().program, "harbolinth");
    EXPECT_EQ(cli.OtherHolder().pid, ::getpid());
}

TEST_F(WindowMailEnvTest, LogOutOpensAFreshWindowWhoseLoginOfTheSameAccountSucceeds) {
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    QSignalSpy loggedOut(controller_.get(), &AppController::loggedOut);
    Window().RunCommand(kCommandLogout);
    // The log out replaces the window before RunCommand returns, so the controller has made its
    // second window by now.
    EXPECT_EQ(controller_->WindowsMade(), 2);
    EXPECT_EQ(Window().Banner()->UserName(), "") << "a fresh window";
    WaitForLoginDialog();
    EXPECT_EQ(Field<QComboBox>("userName")->currentText().toStdString(), account_.userName);
    // Filled in from what the first login stored, so just clicking ok tries the same account
    // again.
    EXPECT_EQ(Field<QLineEdit>("password")->text().toStdString(), account_.password)
        << "the password the first login stored";
    QTest::mouseClick(Field<QPushButton>("ok"), Qt::LeftButton);
    // This login can only succeed when the first session has released its hold on the account.
    ASSERT_TRUE(LoginOutcome()) << "the old session let go of the account";
    EXPECT_EQ(Window().Banner()->UserName().toStdString(), account_.userName);
    // loggedOut may already have been emitted during the steps above; count() covers that case.
    EXPECT_TRUE(loggedOut.count() == 1 || loggedOut.wait(kWatchdogMs));
    EXPECT_TRUE(prompter_.AskedPrompts().empty());
}

TEST_F(WindowMailEnvTest, WrongPasswordShowsItsTextAndTheDialogAgain) {
    AccountRecord wrong = account_;
    wrong.password += "-wrong";
    // One message is expected, and the prompter is told in advance to answer it with Ok.
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    LogIn(wrong);
    EXPECT_FALSE(LoginOutcome());
    WaitForLoginDialog();
    const auto asked = prompter_.AskedPrompts();
    ASSERT_EQ(asked.size(), 1u);
    // Compared only at the start, because the shown text may carry more after the string table's
    // text.
    EXPECT_TRUE(asked[0].text.startsWith(StringTable::Text(StringId::kWrongPassword))) << asked[0].text.toStdString();
    EXPECT_EQ(asked[0].title, StringTable::Text(StringId::kPromptTitle));
    EXPECT_EQ(Window().Banner()->UserName(), "");
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

// Unfinished transfers keep the account: switching is refused, and exit asks first; once
// confirmed it stops them and empties the working folder.
TEST_F(WindowMailEnvTest, UnfinishedTransfersRefuseASwitchAndMakeExitAsk) {
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    Session& session = *Window().GetSession();
    std::ofstream(home_->Path() / "Desktop" / "waiting.txt") << "not sent yet";
    // A hand-built one-file upload; its path is relative to the local tree, which shows the
    // desktop, and 12 is the length of "not sent yet".
    ItemInfo source;
    source.name = u"waiting.txt";
    source.path = u"/waiting.txt";
    source.size = 12;
    ContainerInfo folder;
    ASSERT_TRUE(session.MailboxTree().GetContainerInfo(session.AccountFolderPath(), folder));
    JobManager& jobs = session.Jobs();
    auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session.LocalTree(), &session.MailboxTree(), false);
    family->sourcePath = source.path;
    family->destinationPath = folder.path;
    family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder,
                                                     FileJob::kDefaultBlockSize));
    // Added without ResumeFamily, so the family stays unfinished without running, and that alone
    // is what holds the account.
    ASSERT_EQ(jobs.AddFamily(std::move(family)), S_OK);  // added, not started: stopped
    const fs::path temp = home_->DataFolder() / account_.userName / "Temp";
    // A file in the account's working folder, which only a confirmed exit may remove.
    std::ofstream(temp / "part.001") << "a part on its way";

    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    Window().RunCommand(kCommandAccount);
    // The refusal may be shown a moment after the command, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !prompter_.AskedPrompts().empty(); }, kWatchdogMs));
    EXPECT_EQ(prompter_.AskedPrompts()[0].text, StringTable::Text(StringId::kSwitchWhileTransferring));
    // Refused: no login dialog is opened for another account.
    EXPECT_EQ(Window().UserDialog(), nullptr) << "no login dialog";

    QSignalSpy finished(controller_.get(), &AppController::finished);
    prompter_.Answer(ScriptedAnswer::No());
    Window().RunCommand(kCommandExit);
    // The exit question is asked before RunCommand returns, so its count can be checked at once.
    ASSERT_EQ(prompter_.AskedPrompts().size(), 2u);
    EXPECT_EQ(prompter_.AskedPrompts()[1].text, StringTable::Text(StringId::kExitWhileTransferring));
    // Lets anything queued run before checking that the program did not finish.
    QTest::qWait(10);
    EXPECT_EQ(finished.count(), 0) << "declined: the program goes on";
    EXPECT_TRUE(fs::exists(temp / "part.001"));

    prompter_.Answer(ScriptedAnswer::Yes());
    Window().RunCommand(kCommandExit);
    ASSERT_TRUE(finished.wait(kWatchdogMs));
    EXPECT_EQ(finished.takeFirst().at(0).toInt(), 0);
    // fs::is_empty needs the folder to exist, so the folder is kept and only its contents are
    // removed.
    EXPECT_TRUE(fs::is_empty(temp)) << "the working folder is emptied";
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

// An encrypted download asks for its password; a log out while the question is open ends the
// session (the download given up, the account let go) within two seconds.
TEST_F(WindowMailEnvTest, LogOutDuringADownloadsPasswordQuestionEndsWithinTwoSeconds) {
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    Session& session = *Window().GetSession();
    // Listens to the job manager, so WaitEnded can block until a given family ends.
    test::FamilyWaiter waiter;
    session.Jobs().AddListener(&waiter);
    ContainerInfo folder;
    ASSERT_TRUE(session.MailboxTree().GetContainerInfo(session.AccountFolderPath(), folder));
    // Builds a one-job family from source into destination, adds it and resumes it, and returns
    // its id; EXPECT is used because the lambda returns a value.
    const auto transfer = [&](TreeStore& from, TreeStore& to, bool download, const ItemInfo& source,
                              const ContainerInfo& destination) {
        JobManager& jobs = session.Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &from, &to, download);
        family->sourcePath = source.path;
        family->destinationPath = destination.path;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, destination,
                                                         FileJob::kDefaultBlockSize));
        const int32_t id = family->id;
        EXPECT_EQ(jobs.AddFamily(std::move(family)), S_OK);
        EXPECT_TRUE(jobs.ResumeFamily(id));
        return id;
    };

    std::ofstream(home_->Path() / "Desktop" / "secret.txt") << std::string(1000, 's');
    ItemInfo upload;
    upload.name = u"secret.txt";
    upload.path = u"/secret.txt";
    upload.size = 1000;
    // Uploaded encrypted with this password, so the later download has to ask for it.
    upload.encrypted = 1;
    upload.password = "pass word 1";
    const int32_t sent = transfer(session.LocalTree(), session.MailboxTree(), false, upload, folder);
    ASSERT_TRUE(waiter.WaitEnded(sent));
    // When the upload did not complete, the waiter's last error is printed in hexadecimal.
    ASSERT_EQ(session.Jobs().FindFamily(sent)->state.load(), FamilyState::Completed) << std::hex << waiter.LastError();

    // The mail reaches the mailbox a moment after the server took it.
    std::optional<ItemInfo> stored;
    // Up to 300 tries 200 ms apart, about a minute. ForgetChildren drops the cached listing, so
    // every try lists the folder again from the server.
    for (int attempt = 0; attempt < 300 && !stored; ++attempt) {
        TreeStore& tree = session.MailboxTree();
        tree.ForgetChildren(folder);
        const auto counts = tree.GetChildCounts(folder, false);
        for (int32_t i = 0; i < counts.items; ++i) {
            // Items are indexed after the containers, so item i is child counts.containers + i.
            const auto child = tree.GetChildInfo(folder, counts.containers + i, false, false);
            if (!child.info || child.info->Kind() != ObjectKind::Item) continue;
            const auto& item = static_cast<const ItemInfo&>(*child.info);
            // A copy still marked incomplete does not count as arrived.
            if (item.name == u"secret.txt" && !item.incomplete) stored = item;
        }
        if (!stored) QTest::qWait(200);
    }
    ASSERT_TRUE(stored) << "the upload never arrived";

    QElapsedTimer sinceLogOut;
    bool asked = false;
    // Runs when a question is asked; only the first password question starts the clock and logs
    // out, from inside the open question.
    prompter_.SetOnAsk([&](const ScriptedPrompter::Asked& question) {
        if (question.kind != PromptKind::kPassword || asked) return;
        asked = true;
        sinceLogOut.start();
        controller_->MainWindow()->RunCommand(kCommandLogout);
    });
    // The right password, given while the log out has already begun, must not revive the download.
    prompter_.Answer(ScriptedAnswer::Password(PromptKind::kPassword, "pass word 1"));
    // Made before the download starts, so an early log out is counted too.
    QSignalSpy loggedOut(controller_.get(), &AppController::loggedOut);
    fs::create_directories(home_->Path() / "Desktop" / "dl");
    ContainerInfo destination;
    destination.name = u"dl";
    // The destination is the local tree's dl folder, created on the desktop just above.
    destination.path = u"/dl/";
    transfer(session.MailboxTree(), session.LocalTree(), true, *stored, destination);
    ASSERT_TRUE(QTest::qWaitFor([&asked] { return asked; }, kWatchdogMs)) << "no password question";
    ASSERT_TRUE(loggedOut.count() == 1 || loggedOut.wait(kWatchdogMs));
    // Measured from the log out started inside the password question to the end of the old
    // session.
    const qint64 took = sinceLogOut.elapsed();
    std::printf("[ window ] log out during the password question ended in %lld ms\n", static_cast<long long>(took));
    EXPECT_LT(took, 2000);
    // The download was given up, so no file was written into dl.
    EXPECT_FALSE(fs::exists(home_->Path() / "Desktop" / "dl" / "secret.txt"));
    EXPECT_EQ(controller_->WindowsMade(), 2) << "a fresh window";
}

// A server that takes the connection and never says a word: only the cancel ends the wait
// (the silence limit is a minute).
TEST_F(WindowMailEnvTest, CancellingTheWaitShowsNothingAndLeavesNoThreadBehind) {
    QTcpServer silent;
    // Listens on a free port of the local host; the port is read back with serverPort.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    AccountRecord account = account_;
    account.pop3Server = "127.0.0.1";
    account.pop3Port = silent.serverPort();
    // A plain connection with plain login, so the client talks POP3 to the silent socket without
    // TLS.
    account.ssl = 0;
    account.plainLogin = 1;
    LogIn(account);
    ASSERT_TRUE(QTest::qWaitFor([&silent] { return silent.hasPendingConnections(); }, kWatchdogMs))
        << "the login never connected";
    // The accepted connection is taken so its disconnection can be watched.
    QTcpSocket* connection = silent.nextPendingConnection();
    ASSERT_NE(Window().WaitingDialog(), nullptr);
    QSignalSpy disconnected(connection, &QTcpSocket::disconnected);

    // Without the cancel the client would wait out the server's silence (a minute).
    constexpr int kWellWithinTheSilenceLimitMs = 30000;
    // The waiting dialog must exist here; the click cancels the login under way.
    QTest::mouseClick(Window().WaitingDialog()->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(Window().WaitingDialog(), nullptr) << "the dialog closes at once";
    // The connection counts as dropped if it already emitted disconnected, is already unconnected,
    // or disconnects within 30 seconds, half the server's silence limit.
    EXPECT_TRUE(disconnected.count() > 0 || connection->state() == QAbstractSocket::UnconnectedState ||
                disconnected.wait(kWellWithinTheSilenceLimitMs))
        << "the POP3 worker still holds the connection";
    // The worker that ran the login must also end well within the silence limit.
    EXPECT_TRUE(QTest::qWaitFor([this] { return controller_->Workers().Running() == 0; }, kWellWithinTheSilenceLimitMs))
        << "the login's worker is left running";
    EXPECT_FALSE(Window().LoginRunning());
    // Lets anything queued run before checking that no prompt and no dialog came.
    QTest::qWait(10);
    EXPECT_TRUE(prompter_.AskedPrompts().empty()) << "a cancel shows nothing";
    EXPECT_EQ(Window().UserDialog(), nullptr) << "and opens no dialog";
}

TEST_F(WindowMailEnvTest, AnUntrustedCertificateIsOfferedAndOnceTrustedTheLoginSucceeds) {
    const fs::path noAuthorities = home_->Path() / "no-authorities.pem";
    // An empty file as the bundle of authorities, so the server's certificate cannot be checked
    // against any and is offered to the user.
    std::ofstream(noAuthorities).flush();
    const std::string savedBundle = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    ::setenv("SSL_CERT_FILE", noAuthorities.c_str(), 1);
    // The destructor puts the variable back at the end of the test body, even when an ASSERT
    // returns early.
    struct RestoreBundle {
        std::string bundle;
        ~RestoreBundle() { ::setenv("SSL_CERT_FILE", bundle.c_str(), 1); }
    } restore{savedBundle};

    // Declined: nothing more happens.
    prompter_.Answer(ScriptedAnswer::Trust(false));
    LogIn(account_);
    EXPECT_FALSE(LoginOutcome());
    QTest::qWait(10);
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    const CertificateQuestion offered = prompter_.AskedPrompts()[0].certificate;
    // The server is named as host:port of the POP3 connection.
    EXPECT_EQ(offered.server.toStdString(), account_.pop3Server + ":" + std::to_string(account_.pop3Port));
    // Exactly 64 lower-case hex digits, that is 32 bytes.
    EXPECT_TRUE(std::regex_match(offered.fingerprint.toStdString(), std::regex("[0-9a-f]{64}")));
    // Declined: the login ends without opening the login dialog again.
    EXPECT_EQ(Window().UserDialog(), nullptr);

    prompter_.Answer(ScriptedAnswer::Trust(true));
    // Opens the login dialog again, which still holds the account typed before, so ok alone tries
    // it again.
    Window().RunCommand(kCommandAccount);
    WaitForLoginDialog();
    QTest::mouseClick(Field<QPushButton>("ok"), Qt::LeftButton);
    EXPECT_FALSE(LoginOutcome()) << "offered again";
    EXPECT_TRUE(LoginOutcome()) << "trusted, the login is tried again and succeeds";
    EXPECT_EQ(Window().Banner()->UserName().toStdString(), account_.userName);
    // The trusted fingerprint is written into Config.xml with the account.
    EXPECT_NE(ReadAll(home_->ConfigFolder() / "Config.xml")
                  .find("<TrustedFingerprint>" + offered.fingerprint.toStdString()),
              std::string::npos)
        << "kept with the account";
    // Two questions in all: the one declined and the one trusted; the retry after trusting asks
    // nothing.
    EXPECT_EQ(prompter_.AskedPrompts().size(), 2u);
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

// After a login the panes sit in their places: the local pane on the desktop, the mailbox
// pane on the account's folder as the login listed it, the transfer list below, empty. The
// login forces the compression level that "Settings.xml" names.
TEST_F(WindowMailEnvTest, ALoginFillsThePanesWithTheDesktopAndTheAccountsFolder) {
    // One stored file in the mailbox and one 100-byte file on the desktop.
    SendMails({"已存的报告.txt/1/0/0"});
    MakeDesktopFile("桌面上的文件.txt", 100);
    ProgramSettings settings(SettingsFolders::FromEnvironment());
    settings.Load();
    // Saved before the login, so the login reads level 7; Save returns 0 when it wrote the file.
    ASSERT_TRUE(settings.Set(ProgramSettings::kCompressionLevel, "7"));
    ASSERT_EQ(settings.Save(), 0);

    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    ASSERT_TRUE(Window().LocalPane() && Window().MailboxPane() && Window().TransferList());
    LocalPane().Refresh();  // the file came after the window listed the desktop
    // Each pane must sit inside its own area widget of the window.
    EXPECT_EQ(Window().LocalPaneArea()->findChild<CLocalDriveDlg*>(), Window().LocalPane());
    EXPECT_EQ(Window().MailboxPaneArea()->findChild<CNetDriveDlg*>(), Window().MailboxPane());
    EXPECT_EQ(Window().TransferListArea()->findChild<CProgressDlg*>(), Window().TransferList());
    Session& session = *Window().GetSession();
    // The mailbox pane lists on its own, so its rows are polled while the window thread runs.
    EXPECT_TRUE(RunUntil([&] { return !MailboxPane().Busy() && MailboxRowNamed("已存的报告.txt") > 0; }))
        << "the mailbox pane shows the account's folder";
    EXPECT_TRUE(MailboxPane().CurrentFolder().path == session.AccountFolderPath());
    EXPECT_TRUE(RunUntil([&] { return LocalRowNamed("桌面上的文件.txt") > 0; })) << "the local pane shows the desktop";
    // No transfer was asked for, so the list has no rows.
    EXPECT_EQ(TransferList().List().topLevelItemCount(), 0);

    const fs::path sample = home_->Path() / "Desktop" / "桌面上的文件.txt";
    // The archiver of the session chooses level 7 for a desktop file, the level set before the
    // login.
    EXPECT_EQ(session.Archiver().ChooseLevel(sample.string()).level, 7);
    EXPECT_TRUE(prompter_.AskedPrompts().empty());
}

// An upload asked for with the local pane's own command (a file and a folder) becomes rows of
// the transfer list and, once done, rows of the mailbox pane without anyone refreshing it. Mailbox rows
// dragged onto the local pane download into the folder it shows, which then lists the file.
// The window thread never stalls meanwhile.
TEST_F(WindowMailEnvTest, AnUploadFromTheLocalPaneIsListedAndADropOnTheLocalPaneBringsItBack) {
    const std::string bytes = MakeDesktopFile("上传的报告.txt", 70000);
    fs::create_directories(home_->Path() / "Desktop" / "资料");
    MakeDesktopFile(fs::path("资料") / "清单.txt", 500);
    fs::create_directories(home_->Path() / "Desktop" / "下载");
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    LocalPane().Refresh();  // the files came after the window listed the desktop
    ASSERT_TRUE(RunUntil([&] { return !MailboxPane().Busy() && LocalRowNamed("上传的报告.txt") > 0; }));
    // The connection below ends when scope is destroyed with this test body.
    QObject scope;
    QList<int> started;
    QObject::connect(&MailboxPane().Commands(), &TransferCommands::familiesStarted, &scope,
                     [&started](QList<int> ids) { started += ids; });
    // Selects rows by name and then updates the pane's commands, which decide whether upload is
    // enabled.
    const auto selectLocal = [this](std::initializer_list<QString> names) {
        QItemSelectionModel& selection = *LocalPane().List()->selectionModel();
        selection.clearSelection();
        for (const QString& name : names) {
            selection.select(LocalPane().Model()->index(LocalRowNamed(name), 0),
                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        LocalPane().UpdateCommands();
    };

    // The folder's row must be read before it can be selected.
    ASSERT_TRUE(RunUntil([&] { return LocalRowNamed("资料") > 0; }));
    // Made before the upload, so every listing the uploads cause is counted.
    QSignalSpy listings(&MailboxPane(), &CNetDriveDlg::listingFinished);
    selectLocal({"上传的报告.txt", "资料"});
    QAction* upload = LocalPane().Action(CLocalDriveDlg::Command::kUpload);
    ASSERT_TRUE(upload->isEnabled()) << "the mailbox pane's folder takes uploads";
    upload->trigger();
    // One family for the file and one for the folder.
    ASSERT_TRUE(RunUntil([&] { return started.size() >= 2; })) << "the file and the folder did not both start";
    // Takes the upload ids and empties started, so the download's id can be told apart later.
    const QList<int> uploads = std::exchange(started, {});
    for (const int id : uploads) {
        EXPECT_TRUE(RunUntil([&] { return TransferList().RowOf(id) != nullptr; })) << "no row in the transfer list";
        EXPECT_TRUE(RunUntil([&] { return TransferList().StatusOf(id) == TransferStatus::Completed; }));
    }
    EXPECT_TRUE(RunUntil([&] { return MailboxRowNamed("上传的报告.txt") > 0 && MailboxRowNamed("资料") > 0; }))
        << "the mailbox pane never showed the uploads";
    std::printf("[ window ] listings of the mailbox pane after the uploads: %d\n", static_cast<int>(listings.count()));
    // Finished uploads lead to one listing of the mailbox pane, or two when they end far apart.
    EXPECT_LE(listings.count(), 2) << "finished uploads make one listing (two when they end far apart)";

    selectLocal({"下载"});
    // Opens the selected folder, so the local pane shows 下载 and a drop downloads into it.
    LocalPane().Open();
    ASSERT_TRUE(RunUntil([&] { return LocalPane().CurrentContainer().name == u"下载" && !LocalPane().IsBusy(); }));
    MailboxListModel& mailbox = *MailboxPane().Model();
    const QModelIndex stored = mailbox.index(MailboxRowNamed("上传的报告.txt"), 0);
    // The same data a drag of that row would carry.
    const std::unique_ptr<QMimeData> dragged(mailbox.mimeData({stored}));
    ASSERT_NE(dragged, nullptr);
    MailboxPane().List()->clearSelection();
    // The data alone is not enough: with nothing selected in the mailbox pane, the drop is
    // refused.
    EXPECT_FALSE(DropOnLocalPane(*dragged)) << "nothing the mailbox pane could download is selected";
    MailboxPane().List()->selectionModel()->select(stored, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(DropOnLocalPane(*dragged));
    ASSERT_TRUE(RunUntil([&] { return !started.isEmpty(); })) << "no download started";
    const int downloadId = started.takeFirst();
    ASSERT_TRUE(RunUntil([&] { return TransferList().StatusOf(downloadId) == TransferStatus::Completed; }));
    // The downloaded file must hold the same bytes as the uploaded one.
    EXPECT_EQ(ReadAll(home_->Path() / "Desktop" / "下载" / "上传的报告.txt"), bytes);
    EXPECT_TRUE(RunUntil([&] { return LocalRowNamed("上传的报告.txt") > 0; })) << "the local pane shows the download";

    std::printf("[ window ] upload and download through the panes: longest stall of the window thread %lld ms\n",
                static_cast<long long>(longestStallMs_));
    // The stall was measured across all the RunUntil calls of this test.
    EXPECT_LT(longestStallMs_, kWindowStallLimitMs);
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

// Log out ends the window with its panes, and the session they worked on after them: none of
// their threads is left once the fresh window waits for its login.
TEST_F(WindowMailEnvTest, LogOutTearsThePanesDownAndLeavesNoThreadOfThemBehind) {
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    ASSERT_TRUE(RunUntil([&] { return !MailboxPane().Busy() && !LocalPane().IsBusy(); }));
    // Counted once both panes are idle, as the baseline for the fresh window.
    const int loggedInThreads = ThreadCount();
    // Each QPointer turns null when its object is deleted, so the test can see the old window and
    // panes go.
    const QPointer<CMainDlg> window(&Window());
    const QPointer<CLocalDriveDlg> local(Window().LocalPane());
    const QPointer<CNetDriveDlg> mailbox(Window().MailboxPane());
    const QPointer<CProgressDlg> transfers(Window().TransferList());

    QSignalSpy loggedOut(controller_.get(), &AppController::loggedOut);
    Window().RunCommand(kCommandLogout);
    ASSERT_TRUE(RunUntil([&] { return loggedOut.count() == 1; })) << "the old session never ended";
    // By the time loggedOut comes, the old window and all three panes are deleted.
    EXPECT_TRUE(window.isNull() && local.isNull() && mailbox.isNull() && transfers.isNull());
    // The fresh window must have its session and local pane, with no worker left running, before
    // threads are counted.
    ASSERT_TRUE(RunUntil([this] {
        return Window().SessionReady() && Window().LocalPane() && controller_->Workers().Running() == 0;
    }));
    WaitForLoginDialog();
    ASSERT_TRUE(RunUntil([this] { return !LocalPane().IsBusy() && !MailboxPane().Busy(); }));
    const int freshThreads = ThreadCount();
    std::printf("[ window ] threads while logged in: %d, in the fresh window: %d\n", loggedInThreads, freshThreads);
    // Allowed to be equal or lower; more threads would mean the old session left some running.
    EXPECT_LE(freshThreads, loggedInThreads) << "threads of the old window's session are left";
}

// The main window as a person sees it after a login, into the build folder: both panes and
// the transfer list with Chinese names. Under Xvfb (xcb) it is a real X window.
TEST_F(WindowMailEnvTest, Screenshots) {
    // Three stored files in the mailbox, two files and a folder on the desktop.
    SendMails({"季度报告.docx/1/0/0", "家庭照片.jpg/1/0/0", "会议记录.txt/1/0/0"});
    MakeDesktopFile("旅行计划.txt", 3000);
    MakeDesktopFile("预算表.csv", 5000);
    fs::create_directories(home_->Path() / "Desktop" / "工作文档");
    LogIn(account_);
    ASSERT_TRUE(LoginOutcome());
    LocalPane().Refresh();  // the files came after the window listed the desktop
    ASSERT_TRUE(RunUntil([&] { return !MailboxPane().Busy() && LocalRowNamed("旅行计划.txt") > 0; }));
    LocalPane().List()->selectionModel()->select(LocalPane().Model()->index(LocalRowNamed("旅行计划.txt"), 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    LocalPane().UpdateCommands();
    // The upload of 旅行计划.txt fills the transfer list with one row for the picture.
    LocalPane().Action(CLocalDriveDlg::Command::kUpload)->trigger();
    ASSERT_TRUE(RunUntil([&] {
        return TransferList().List().topLevelItemCount() == 1 && MailboxRowNamed("旅行计划.txt") > 0 &&
               MailboxRowNamed("会议记录.txt") > 0;
    }));
    // A short pause so the last changes are painted before the grab.
    QTest::qWait(100);
    // The platform name goes into the file name, so offscreen and xcb pictures are kept apart.
    const std::string platform = qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toStdString();
    const QString file = QString::fromStdString(std::string(HARBOLINTH_SCREENSHOT_DIR) + "/main-window-" + platform + ".png");
    // grab renders the window into a pixmap; save returns false when the file could not be
    // written.
    EXPECT_TRUE(Window().grab().save(file)) << file.toStdString();
}

// The first listing of a big mailbox runs on a worker; the window thread only takes the
// progress. Its longest stall is measured as the longest gap between ticks of a 10 ms timer.
TEST_F(WindowMailEnvTest, TheWindowNeverStallsWhileABigMailboxIsListed) {
    // 6000 messages, each written to its own file and then delivered by the environment's script.
    constexpr int kMails = 6000;
    const fs::path mails = home_->Path() / "mails";
    fs::create_directories(mails);
    for (int i = 0; i < kMails; ++i) {
        // Each message gets its own numbered subject and Message-ID, with a 200-byte body.
        std::ofstream(mails / std::to_string(i), std::ios::binary)
            << "From: someone@example.test\r\nTo: " << account_.userName << "\r\nSubject: everyday " << i
            << "\r\nDate: Fri, 05 Jan 2024 10:00:00 +0800\r\nMessage-ID: <window." << i
            << "@example.test>\r\n\r\n"
            << std::string(200, 'e') << "\r\n";
    }
    const std::string deliver = std::string("'") + HARBOLINTH_MAILENV_SCRIPT + "' deliver ivan '" +
                                mails.string() + "' >/dev/null";
    // std::system returns 0 only when the script succeeded; its output is discarded.
    ASSERT_EQ(std::system(deliver.c_str()), 0) << deliver;

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    bool progressShown = false;
    QTimer ticks;
    ticks.setInterval(10);
    // Each tick records the gap since the previous one: ticks at 10, 20 and then 95 ms give a
    // longest gap of 75 ms. The first gap is measured from the start of the clock.
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (CMainDlg* window = controller_->MainWindow(); window && window->WaitingDialog()) {
            // Set once any tick sees non-empty progress text in the waiting dialog.
            progressShown = progressShown || !window->WaitingDialog()->ProgressText().isEmpty();
        }
    });
    clock.start();
    ticks.start();
    LogIn(account_);
    // LoginOutcome runs the event loop through the spy's wait, so the ticks go on during the
    // listing.
    const bool listed = LoginOutcome();
    ticks.stop();
    std::printf("[ window ] first listing of %d mails: %lld ms, longest stall of the window thread %lld ms\n",
                kMails, static_cast<long long>(clock.elapsed()), static_cast<long long>(longestGap));
    ASSERT_TRUE(listed);
    EXPECT_LT(longestGap, kWindowStallLimitMs);
    EXPECT_TRUE(progressShown) << "the waiting dialog showed how far the index got";

    // Emptied by the server itself: thousands of DELE would take long.
    controller_.reset();
    // Expunges every message of INBOX on the server, so TearDown finds the mailbox already empty.
    const std::string expunge = "doveadm -c '" + env_.mailenvDir + "/dovecot.conf' expunge -u '" + account_.userName +
                                "' mailbox INBOX all";
    EXPECT_EQ(std::system(expunge.c_str()), 0) << expunge;
}

}  // namespace
}  // namespace harbolinth
