// Pictures of the dialogs as a desktop shows them (run under Xvfb with the xcb platform by
// the test's CMake), written as PNG files into the build folder for a person to look at.
#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QPixmap>
#include <QTest>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/CCertificateDlg.h"
#include "app/dialogs/COverwriteHintDlg.h"
#include "app/dialogs/CProxyDlg.h"
#include "app/dialogs/InputMailsDlg.h"
#include "app/dialogs/InputPswDlg.h"
#include "app/dialogs/ScriptedPrompter.h"
#include "app/dialogs/SetPswDlg.h"
#include "app/dialogs/VipMessageBox.h"
#include "config/FriendsList.h"
#include "platform/Clock.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

class DialogScreenshots : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The proxy dialog asks the credential store; never the user's own.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/harbolinth-test-bus", 1);
    }

    // Shows the dialog, lets it lay itself out and paint, and saves what it shows.
    void Save(QWidget& dialog, const char* name) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << name;
        QTest::qWait(50);  // the first paint after the window manager mapped it
        const QString path = QDir(QStringLiteral(HARBOLINTH_SCREENSHOT_DIR))
                                 .filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        const QPixmap picture = dialog.grab();
        ASSERT_FALSE(picture.isNull()) << name;
        // Nothing cut off: the dialog is at least as large as its layout asks.
        EXPECT_GE(dialog.width(), dialog.minimumSizeHint().width()) << name;
        EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height()) << name;
        ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        std::printf("screenshot: %s\n", path.toUtf8().constData());
        dialog.close();
    }

    ScratchFolder scratch_;
    ScriptedPrompter prompter_;
};

TEST_F(DialogScreenshots, ChineseTextHasAFont) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(HARBOLINTH_SCREENSHOT_DIR)));
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no CJK font: the dialogs would show boxes (install fonts-wqy-microhei)";
}

TEST_F(DialogScreenshots, OverwriteQuestion) {
    OverwriteQuestion question;
    question.fileName = QString::fromUtf8("2026年度财务报告（最终版）.pdf");
    question.folder = QString::fromUtf8("/home/user/文档/公司资料/财务部/年度报告/归档/");
    question.existingSize = 3 * 1024 * 1024 + 200 * 1024;
    question.existingTime = platform::SystemTimeAsFileTime() - 36ULL * 24 * 3600 * 10000000;
    question.newSize = 3 * 1024 * 1024 + 512 * 1024;
    question.newTime = platform::SystemTimeAsFileTime();
    COverwriteHintDlg dialog(nullptr, question);
    Save(dialog, "overwrite");
}

TEST_F(DialogScreenshots, PasswordDialogs) {
    SetPswDlg set(nullptr, prompter_);
    Save(set, "set-password");
    InputPswDlg input(nullptr, prompter_, QString::fromUtf8("税务资料.7z"));
    Save(input, "input-password");
}

TEST_F(DialogScreenshots, CertificateAndMessage) {
    CCertificateDlg certificate(
        nullptr, {QStringLiteral("pop.example.org:995"),
                  QStringLiteral("c7dcaad5fe9bcfae4ea3be0515ab0f593df45e984a456431b370f6de4c756223")});
    Save(certificate, "certificate");
    VipMessageBox message(nullptr, QString::fromUtf8("网络有问题，请查看设置是否正确！"),
                          QString::fromUtf8("提示"));
    Save(message, "message");
}

TEST_F(DialogScreenshots, RecipientsProxyAndAbout) {
    FriendsList(scratch_.Folders()).SaveFriends({"zhang.san@example.org", "li.si@example.com"});
    InputMailsDlg recipients(nullptr, prompter_, scratch_.Folders());
    Save(recipients, "recipients");
    CProxyDlg proxy(nullptr, scratch_.Folders());
    QTRY_VERIFY_WITH_TIMEOUT(proxy.CredentialsRead(), 10000);
    Save(proxy, "proxy");
    QWidget owner;
    CAboutDlg* about = CAboutDlg::Open(&owner, QStringLiteral("https://harbolinth.example/"));
    Save(*about, "about");
}

}  // namespace
}  // namespace harbolinth
