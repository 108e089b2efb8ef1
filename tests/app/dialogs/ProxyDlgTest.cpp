/*
 * Exercises CProxyDlg against a scratch config folder and a CredentialMap with the proxy prefix,
 * the same store the dialog reads and writes. Settings are saved with ProxySettingsFile before the
 * dialog is built, because the fields are already filled right after construction. Credentials
 * arrive later, so each test waits on CredentialsRead before looking at the user or password. On
 * OK the dialog writes the file without the password and puts the password in the store under the
 * new user; on Cancel the file stays exactly as it was.
 */
#include <QAbstractButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/dialogs/CProxyDlg.h"
#include "app/dialogs/DialogResult.h"
#include "config/CredentialMap.h"
#include "config/ProxySettingsFile.h"
#include "tests/app/dialogs/DialogTestSupport.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

// The dialog's passwords go to the credential store. These tests must never reach the
// user's keyring: with no session bus, the store keeps them in this process's memory.
class ProxyDlgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The third argument replaces any address already set; this runs once per suite, before
        // any test's CredentialMap exists.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/harbolinth-test-bus", 1);
    }

    // The in-memory store lives as long as the process, so each test first deletes every proxy
    // user listed there.
    void SetUp() override {
        std::vector<std::string> users;
        credentials_.ListCredentialUsers(users);
        for (const std::string& user : users) credentials_.DeleteCredential(user);
    }

    QLineEdit* Field(CProxyDlg& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // Radio buttons are named type followed by the numeric ProxySettings type; kTelnet, for
    // example, is written to the file as 4 and found as type4.
    QRadioButton* Option(CProxyDlg& dialog, int type) {
        return dialog.findChild<QRadioButton*>(QStringLiteral("type%1").arg(type));
    }
    // Allows up to ten seconds for the credential read to finish.
    void WaitForCredentials(CProxyDlg& dialog) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog.CredentialsRead(), 10000);
    }

    ScratchFolder scratch_;
    CredentialMap credentials_{CredentialMap::kProxyPrefix};
};

TEST_F(ProxyDlgTest, OpensOnTheStoredProxyAndItsCredential) {
    ProxySettings stored;
    stored.type = ProxySettings::kSocks5;
    stored.server = "proxy.x.test";
    stored.port = 1080;
    stored.userName = "olduser";
    // Zero is the success code of SaveProxySettings as used here.
    ASSERT_EQ(ProxySettingsFile(scratch_.Folders()).SaveProxySettings(stored), 0);
    // The stored credential's user differs from the file's user name on purpose, so the test can
    // tell which one the dialog shows.
    ASSERT_TRUE(Succeeded(credentials_.StoreCredential("pxuser", "px-secret-1")));

    CProxyDlg dialog(nullptr, scratch_.Folders());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("代理设置"));
    EXPECT_TRUE(Option(dialog, ProxySettings::kSocks5)->isChecked());
    EXPECT_EQ(Option(dialog, ProxySettings::kSocks5)->text(), "SOCK5");
    EXPECT_EQ(Field(dialog, "server")->text(), "proxy.x.test");
    EXPECT_EQ(Field(dialog, "port")->text(), "1080");
    EXPECT_EQ(Field(dialog, "password")->echoMode(), QLineEdit::Password);
    WaitForCredentials(dialog);
    // The user with a stored password wins over the file's user name.
    EXPECT_EQ(Field(dialog, "user")->text(), "pxuser");
    EXPECT_EQ(Field(dialog, "password")->text(), "px-secret-1");
    EXPECT_TRUE(Field(dialog, "user")->isEnabled());
}

TEST_F(ProxyDlgTest, ConfirmStoresThePasswordAndWritesTheFileWithoutIt) {
    ASSERT_TRUE(Succeeded(credentials_.StoreCredential("olduser", "old-secret-1")));
    CProxyDlg dialog(nullptr, scratch_.Folders());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    WaitForCredentials(dialog);
    ASSERT_EQ(Field(dialog, "user")->text(), "olduser");

    QTest::mouseClick(Option(dialog, ProxySettings::kTelnet), Qt::LeftButton);
    test::Type(Field(dialog, "server"), "telnet.x.test");
    Field(dialog, "port")->clear();
    // The field takes only the digits, so the port read back is 23.
    test::Type(Field(dialog, "port"), "23x");  // digits only
    Field(dialog, "user")->clear();
    test::Type(Field(dialog, "user"), "newuser");
    Field(dialog, "password")->clear();
    test::Type(Field(dialog, "password"), "new-secret-2");
    ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("确定")));
    // Waits until the dialog has hidden before reading Settings, the file and the store.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10000);

    EXPECT_EQ(dialog.result(), DialogResult::kOk);
    EXPECT_EQ(dialog.Settings().type, ProxySettings::kTelnet);
    EXPECT_EQ(dialog.Settings().server, "telnet.x.test");
    EXPECT_EQ(dialog.Settings().port, 23);
    EXPECT_EQ(dialog.Settings().userName, "newuser");
    // Settings still hold the password in memory, even though the file must not.
    EXPECT_EQ(dialog.Settings().password, "new-secret-2");

    const std::string file =
        ScratchFolder::Read(scratch_.Folders().ConfigFile(ProxySettingsFile::kFileName));
    EXPECT_NE(file.find("<Type>4</Type>"), std::string::npos) << file;
    EXPECT_NE(file.find("<UserName>newuser</UserName>"), std::string::npos) << file;
    // Both passwords contain the word secret, so finding it anywhere would mean a password reached
    // the file.
    EXPECT_EQ(file.find("secret"), std::string::npos) << "the password never goes to the file";
    std::string password;
    ASSERT_TRUE(Succeeded(credentials_.ReadCredential("newuser", password)));
    EXPECT_EQ(password, "new-secret-2");
    EXPECT_FALSE(Succeeded(credentials_.ReadCredential("olduser", password)))
        << "the previous user's password went";
}

TEST_F(ProxyDlgTest, PortZeroIsAnEmptyFieldAndCancelChangesNothing) {
    ProxySettings stored;
    stored.type = ProxySettings::kHttp;
    stored.server = "h.x.test";
    stored.port = 0;
    const std::string path = scratch_.Folders().ConfigFile(ProxySettingsFile::kFileName);
    ASSERT_EQ(ProxySettingsFile(scratch_.Folders()).SaveProxySettings(stored), 0);
    // A raw snapshot of the file, compared after Cancel to prove nothing was written.
    const std::string before = ScratchFolder::Read(path);

    CProxyDlg dialog(nullptr, scratch_.Folders());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(Option(dialog, ProxySettings::kHttp)->isChecked());
    EXPECT_EQ(Field(dialog, "port")->text(), "");
    WaitForCredentials(dialog);
    // The typed text is appended to the loaded server name; Cancel must discard it.
    test::Type(Field(dialog, "server"), "changed");
    ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("取消")));
    EXPECT_EQ(dialog.result(), DialogResult::kCancel);
    EXPECT_EQ(ScratchFolder::Read(path), before);
}

}  // namespace
}  // namespace harbolinth
