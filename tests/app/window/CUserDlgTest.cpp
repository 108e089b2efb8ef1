/*
 * Tests the account dialog CUserDlg in a scratch home, covering the static CheckFields rules and
 * how a bad field is told while the dialog stays open. It also covers the servers suggested from a
 * typed address, loading accounts from Config.xml, saving an account and its password for the next
 * opening, and forgetting a password. Open builds the dialog as the main window does, collects
 * every message it would show in told_, and returns once the users are listed and the dialog is no
 * longer Busy. TearDown destroys the dialog, joins the worker threads and only then removes the
 * scratch home.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/window/BackgroundWorkers.h"
#include "app/window/CUserDlg.h"
#include "app/dialogs/StringTable.h"
#include "config/AccountSettings.h"
#include "config/ProviderDefaults.h"
#include "config/SettingsFolders.h"
#include "tests/app/window/ScratchHome.h"

namespace harbolinth {
namespace {

// Upper bound for each wait, so a background call that never answers fails the test instead of
// hanging it.
constexpr int kWatchdogMs = 30000;

class CUserDlgTest : public testing::Test {
protected:
    void SetUp() override { home_ = std::make_unique<test::ScratchHome>("userdlg"); }
    void TearDown() override {
        dialog_.reset();
        // Joining before the scratch home is removed means no thread started for the dialog still
        // runs when its folders are deleted.
        workers_.JoinAll();
        home_.reset();
    }

    // A dialog as the main window opens it, once its keyring calls have answered.
    CUserDlg& Open(std::string presetPassword = {}) {
        // Each Open replaces the previous dialog, and the lambda collects each message the dialog
        // would tell the user so tests can count and compare them.
        dialog_ = std::make_unique<CUserDlg>(nullptr, workers_, SettingsFolders::FromEnvironment(),
                                             [this](const QString& text) { told_.push_back(text); },
                                             std::move(presetPassword));
        // The spy exists before show, so a usersListed emitted as soon as the dialog appears is
        // not missed.
        QSignalSpy listed(dialog_.get(), &CUserDlg::usersListed);
        dialog_->show();
        EXPECT_TRUE(listed.wait(kWatchdogMs));
        // usersListed alone is not enough, because more background work may still be running;
        // Settle waits until Busy clears.
        Settle();
        return *dialog_;
    }
    void Settle() { EXPECT_TRUE(QTest::qWaitFor([this] { return !dialog_->Busy(); }, kWatchdogMs)); }

    template <class Widget>
    Widget* Find(const char* name) {
        Widget* widget = dialog_->findChild<Widget*>(name);
        // A missing child is reported with the object name that was looked up.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }
    // Clearing the field and then sending real key presses makes its validator and edit handlers
    // act as they would for a person, which setText would bypass.
    void Type(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // The user name is an editable combo box, so typing goes into its line edit.
    void TypeUser(const QString& text) { Type(Find<QComboBox>("userName")->lineEdit(), text); }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }

    void WriteConfig(const AccountMap& accounts) {
        // A SaveAccounts result of 0 is taken as success.
        ASSERT_EQ(AccountSettings(SettingsFolders::FromEnvironment()).SaveAccounts(accounts), 0);
    }

    std::unique_ptr<test::ScratchHome> home_;
    BackgroundWorkers workers_;
    std::unique_ptr<CUserDlg> dialog_;
    std::vector<QString> told_;
};

TEST_F(CUserDlgTest, FieldsAreCheckedInTheOrderOkLooksAtThem) {
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        int32_t pop3Port;
        int32_t smtpPort;
        int32_t blockSize;
        QString problem;
    };
    const std::string longest(255, 'a');
    // Empty user or password is checked first, so a missing password is reported even alongside
    // port 0. The address must be usable as a folder name: a slash, the name .. or more than 255
    // characters fails, while exactly 255 passes. Both ports must lie in 1..65535 and the block
    // size in 1..4095. Every other row holds one fault or none.
    const Case cases[] = {
        {"Fine", "me@example.org", "pw", 110, 25, 5, {}},
        {"NoUser", "", "pw", 110, 25, 5, StringTable::Text(StringId::kLoginFieldsEmpty)},
        {"NoPassword", "me@example.org", "", 110, 25, 5, StringTable::Text(StringId::kLoginFieldsEmpty)},
        {"NoPasswordBeforeBadPort", "me@example.org", "", 0, 25, 5, StringTable::Text(StringId::kLoginFieldsEmpty)},
        {"SlashInAddress", "me/../x@example.org", "pw", 110, 25, 5, StringTable::Text(StringId::kUnusableAddress)},
        {"DotDot", "..", "pw", 110, 25, 5, StringTable::Text(StringId::kUnusableAddress)},
        {"LongestFolderName", longest, "pw", 110, 25, 5, {}},
        {"TooLongForAFolder", longest + "b", "pw", 110, 25, 5, StringTable::Text(StringId::kUnusableAddress)},
        {"Pop3PortZero", "me@example.org", "pw", 0, 25, 5, StringTable::Text(StringId::kBadPort)},
        {"SmtpPortTooLarge", "me@example.org", "pw", 110, 65536, 5, StringTable::Text(StringId::kBadPort)},
        {"HighestPorts", "me@example.org", "pw", 65535, 65535, 5, {}},
        {"LowestPorts", "me@example.org", "pw", 1, 1, 5, {}},
        {"BlockZero", "me@example.org", "pw", 110, 25, 0, StringTable::Text(StringId::kBadBlockSize)},
        {"BlockLargest", "me@example.org", "pw", 110, 25, 4095, {}},
        {"BlockTooLarge", "me@example.org", "pw", 110, 25, 4096, StringTable::Text(StringId::kBadBlockSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountRecord account;
        account.userName = c.user;
        account.password = c.password;
        account.pop3Port = c.pop3Port;
        account.smtpPort = c.smtpPort;
        account.blockSize = c.blockSize;
        // CheckFields returns the text to tell the user, or an empty QString when the record
        // passes.
        EXPECT_EQ(CUserDlg::CheckFields(account), c.problem);
    }
}

TEST_F(CUserDlgTest, ABadFieldIsToldAndTheDialogStaysOpenWithNothingSaved) {
    Open();
    TypeUser("me@example.org");
    Type(Find<QLineEdit>("password"), "secret");
    // Port 0 is the only fault, so exactly one message is expected, and it is kBadPort.
    Type(Find<QLineEdit>("pop3Port"), "0");
    Click("ok");
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], StringTable::Text(StringId::kBadPort));
    EXPECT_TRUE(dialog_->isVisible());
    // Nothing is written to Config.xml while a field is bad.
    EXPECT_FALSE(std::filesystem::exists(home_->ConfigFolder() / "Config.xml"));

    // The block size field takes digits only, so typing abc leaves it empty.
    Type(Find<QLineEdit>("blockSize"), "abc");
    EXPECT_EQ(Text("blockSize"), "") << "digits only";
    // With the port put right, the empty block size is the one fault left.
    Type(Find<QLineEdit>("pop3Port"), "995");
    Click("ok");
    ASSERT_EQ(told_.size(), 2u);
    EXPECT_EQ(told_[1], StringTable::Text(StringId::kBadBlockSize)) << "an empty number reads as 0";
}

TEST_F(CUserDlgTest, TypingAnAddressSuggestsItsServers) {
    struct Case {
        QString typed;
        QString pop3;
        QString pop3Port;
        QString smtp;
        QString smtpPort;
        bool ssl;
    };
    // Each starts from the dialog's defaults (row 1, ports 110 and 25, SSL clear) with the SSL
    // box cleared by hand.
    const Case cases[] = {
        {"someone@163.com", "pop.163.com", "110", "smtp.163.com", "25", false},
        {"someone@qq.com", "pop.qq.com", "995", "smtp.qq.com", "465", true},
        {"someone@126.com", "pop.126.com", "110", "smtp.126.com", "25", false},
        {"someone@example.org", "pop3.example.org", "110", "smtp.example.org", "25", false},
        {"@example.org", "pop.163.com", "110", "smtp.163.com", "25", false},
        {"no-at-sign", "pop.163.com", "110", "smtp.163.com", "25", false},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Resetting for each case keeps one address's suggestion from carrying into the next, and
        // clearing SSL leaves only the suggestion able to set it.
        dialog_->ShowSettings(ProviderDefaults::DialogDefaults());
        Find<QCheckBox>("ssl")->setChecked(false);
        // Servers are suggested as the address is typed. Each of the three listed domains gets
        // pop. and smtp. servers, and one of them also gets ports 995 and 465 with SSL. Any other
        // domain gets pop3. and smtp. in front of it. An address with no @, or with nothing before
        // it, leaves the defaults.
        TypeUser(c.typed);
        EXPECT_EQ(Text("pop3Server"), c.pop3);
        EXPECT_EQ(Text("pop3Port"), c.pop3Port);
        EXPECT_EQ(Text("smtpServer"), c.smtp);
        EXPECT_EQ(Text("smtpPort"), c.smtpPort);
        EXPECT_EQ(Find<QCheckBox>("ssl")->isChecked(), c.ssl);
    }
}

TEST_F(CUserDlgTest, OpensOnTheFirstAccountWithItsSettings) {
    AccountRecord first;
    first.userName = "a@example.org";
    first.pop3Server = "in.example.org";
    first.pop3Port = 995;
    first.smtpServer = "out.example.org";
    first.smtpPort = 465;
    first.ssl = 1;
    first.blockSize = 20;
    first.compress = 0;
    AccountRecord second;
    second.userName = "b@example.org";
    // Two accounts are stored, and the dialog must open on the first one with its own settings
    // rather than the defaults.
    WriteConfig({{first.userName, first}, {second.userName, second}});

    // Neither account has a stored password, so the preset given to Open is what fills the field.
    CUserDlg& dialog = Open("preset password");
    auto* user = Find<QComboBox>("userName");
    ASSERT_EQ(user->count(), 2);
    EXPECT_EQ(user->currentText(), "a@example.org");
    EXPECT_EQ(Text("pop3Server"), "in.example.org");
    EXPECT_EQ(Text("pop3Port"), "995");
    EXPECT_EQ(Text("smtpServer"), "out.example.org");
    EXPECT_EQ(Text("smtpPort"), "465");
    EXPECT_EQ(Text("blockSize"), "20");
    EXPECT_FALSE(Find<QCheckBox>("compress")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("ssl")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("plainLogin")->isEnabled()) << "SSL from the first byte: no clear login";
    EXPECT_EQ(Text("password"), "preset password") << "no stored password: run.sh's is filled in";
    // ReadFields reads the record back from the widgets, so the checked box comes back as ssl 1.
    EXPECT_EQ(dialog.ReadFields().ssl, 1);
}

TEST_F(CUserDlgTest, OkStoresTheAccountAndItsPasswordForTheNextOpening) {
    Open();
    // With no Config.xml the list is empty and the fields show the defaults: POP3 port 110, block
    // size 5, compression on, SSL off.
    EXPECT_EQ(Find<QComboBox>("userName")->count(), 0);
    EXPECT_EQ(Text("pop3Port"), "110");
    EXPECT_EQ(Text("blockSize"), "5");
    EXPECT_TRUE(Find<QCheckBox>("compress")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("ssl")->isChecked());
    TypeUser("me@example.org");
    Type(Find<QLineEdit>("password"), "pass word");
    // Only the POP3 server is typed by hand, so the SMTP server stays as suggested from the
    // address.
    Type(Find<QLineEdit>("pop3Server"), "mail.example.org");
    Find<QCheckBox>("plainLogin")->setChecked(true);
    QSignalSpy accepted(dialog_.get(), &QDialog::accepted);
    Click("ok");
    // The test waits for accepted rather than assuming the click accepts the dialog at once.
    ASSERT_TRUE(accepted.wait(kWatchdogMs));
    EXPECT_TRUE(told_.empty());
    const AccountRecord chosen = dialog_->Account();
    EXPECT_EQ(chosen.userName, "me@example.org");
    EXPECT_EQ(chosen.password, "pass word");
    EXPECT_EQ(chosen.pop3Server, "mail.example.org");
    EXPECT_EQ(chosen.smtpServer, "smtp.example.org");
    EXPECT_EQ(chosen.plainLogin, 1) << "STARTTLS not required: the third mode";

    AccountMap saved;
    // The stored account is read back straight from the settings, apart from the dialog.
    ASSERT_EQ(AccountSettings(SettingsFolders::FromEnvironment()).LoadAccounts(saved), 0);
    ASSERT_EQ(saved.count("me@example.org"), 1u);
    EXPECT_EQ(saved["me@example.org"].pop3Server, "mail.example.org");
    EXPECT_EQ(saved["me@example.org"].plainLogin, 1);

    // A fresh dialog on the same scratch home must bring back the account, its password and the
    // plain login choice.
    Open();
    EXPECT_EQ(Find<QComboBox>("userName")->currentText(), "me@example.org");
    EXPECT_EQ(Text("password"), "pass word") << "the stored password comes back";
    EXPECT_TRUE(Find<QCheckBox>("plainLogin")->isChecked());
}

TEST_F(CUserDlgTest, ForgetDeletesTheTypedUsersPasswordAndNothingWithoutOne) {
    Open();
    // Forget with an empty user name must do nothing and tell nothing.
    Click("forget");
    Settle();
    EXPECT_TRUE(told_.empty()) << "an empty user name: nothing happens";
    TypeUser("gone@example.org");
    Type(Find<QLineEdit>("password"), "pw");
    // Saving an account with a password sets up what the forget below removes.
    QSignalSpy accepted(dialog_.get(), &QDialog::accepted);
    Click("ok");
    ASSERT_TRUE(accepted.wait(kWatchdogMs));

    Open();
    ASSERT_EQ(Text("password"), "pw");
    // Forget on a stored account clears both fields and drops the user from the list.
    Click("forget");
    Settle();
    EXPECT_EQ(Find<QComboBox>("userName")->currentText(), "");
    EXPECT_EQ(Text("password"), "");
    EXPECT_EQ(Find<QComboBox>("userName")->findText("gone@example.org"), -1);

    Open();
    EXPECT_EQ(Find<QComboBox>("userName")->currentText(), "gone@example.org") << "still in Config.xml";
    EXPECT_EQ(Text("password"), "") << "its password is gone";
}

}  // namespace
}  // namespace harbolinth
