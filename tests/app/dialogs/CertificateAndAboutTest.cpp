/*
 * Checks the certificate question and the about box through their widgets. The certificate dialog
 * must show the server as plain text and the fingerprint regrouped, and only its trust button may
 * answer kOk. The about box must stay single per owner, be destroyed on close, and turn only web
 * addresses into a link.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/CCertificateDlg.h"
#include "app/dialogs/DialogResult.h"
#include "tests/app/dialogs/DialogTestSupport.h"

namespace harbolinth {
namespace {

const QString kFingerprint =
    QStringLiteral("c7dcaad5fe9bcfae4ea3be0515ab0f593df45e984a456431b370f6de4c756223");

TEST(CertificateDlgTest, ShowsServerAndFingerprintAndOnlyTheButtonTrusts) {
    // The server string carries markup so that the exact-text check and AllLabelsPlain together
    // show it is printed as given, not rendered.
    const CertificateQuestion question{QStringLiteral("<i>pop.x.test</i>:995"), kFingerprint};
    {
        CCertificateDlg dialog(nullptr, question);
        EXPECT_EQ(test::FindLabel(dialog, QStringLiteral("server"))->text(), question.server);
        // The 64 lowercase hex digits are expected as uppercase pairs joined by colons, sixteen
        // pairs to a line.
        EXPECT_EQ(test::FindLabel(dialog, QStringLiteral("fingerprint"))->text(),
                  QStringLiteral("C7:DC:AA:D5:FE:9B:CF:AE:4E:A3:BE:05:15:AB:0F:59\n"
                                 "3D:F4:5E:98:4A:45:64:31:B3:70:F6:DE:4C:75:62:23"));
        EXPECT_TRUE(test::AllLabelsPlain(dialog));
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("信任此证书")));
        EXPECT_EQ(dialog.result(), DialogResult::kOk);
    }
    // Enter alone, Escape, and "取消" never trust it.
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        CCertificateDlg dialog(nullptr, question);
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Return must not reach the trust button, so Return, like Escape, ends in kCancel with the
        // dialog hidden.
        QTest::keyClick(&dialog, key);
        EXPECT_EQ(dialog.result(), DialogResult::kCancel) << key;
        EXPECT_FALSE(dialog.isVisible());
    }
    CCertificateDlg dialog(nullptr, question);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(test::Click(dialog, QString::fromUtf8("取消")));
    EXPECT_EQ(dialog.result(), DialogResult::kCancel);
}

// Counts visible about boxes across the whole application, so a second box opened anywhere would
// be caught.
int OpenAboutBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (qobject_cast<CAboutDlg*>(widget) && widget->isVisible()) ++count;
    }
    return count;
}

TEST(AboutDlgTest, OpeningTwiceShowsOneBox) {
    QWidget owner;
    owner.show();
    // A QPointer turns null when the dialog is deleted, which is how the test later sees it is
    // gone.
    QPointer<CAboutDlg> first = CAboutDlg::Open(&owner, QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.data()));
    QPointer<CAboutDlg> second = CAboutDlg::Open(&owner, QString());
    // The second Open hands back the box already showing rather than a new one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(OpenAboutBoxes(), 1);
    EXPECT_EQ(first->windowTitle(), QString::fromUtf8("关于"));
    EXPECT_EQ(test::FindLabel(*first, QStringLiteral("product"))->text(),
              QString::fromUtf8("邮箱云存储管理系统"));
    EXPECT_EQ(test::FindLabel(*first, QStringLiteral("version"))->text(),
              CAboutDlg::VersionText(QStringLiteral(HARBOLINTH_TEST_VERSION)));
    // Open was given an empty address, and an empty address must leave no link label at all.
    EXPECT_EQ(test::FindLabel(*first, QStringLiteral("link")), nullptr) << "no address set";

    // Closed, it is gone, and the next opening makes a new one.
    ASSERT_TRUE(test::Click(*first, QString::fromUtf8("确定")));
    // Deletion happens only once events run, so QTRY_VERIFY polls while it processes them.
    QTRY_VERIFY(first.isNull());
    QPointer<CAboutDlg> third = CAboutDlg::Open(&owner, QStringLiteral("https://harbolinth.example/"));
    ASSERT_FALSE(third.isNull());
    QLabel* link = test::FindLabel(*third, QStringLiteral("link"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("href=\"https://harbolinth.example/\"")));
    third->reject();
    QTRY_VERIFY(third.isNull());
}

TEST(AboutDlgTest, VersionAndAddressRules) {
    const std::pair<const char*, const char*> versions[] = {
        {"0.1.0", "V 0.1.0.0"}, {"1.2.3.4", "V 1.2.3.4"}, {"7", "V 7.0.0.0"}};
    for (const auto& [version, text] : versions) {
        EXPECT_EQ(CAboutDlg::VersionText(QString::fromLatin1(version)), QString::fromLatin1(text));
    }
    QWidget owner;
    // Only a web address becomes a link; anything else shows no link at all.
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "not a url"}) {
        // Each non-web scheme or non-address opens a box, and none of them may yield a link label.
        QPointer<CAboutDlg> about = CAboutDlg::Open(&owner, QString::fromLatin1(address));
        EXPECT_EQ(test::FindLabel(*about, QStringLiteral("link")), nullptr) << address;
        about->reject();
        QTRY_VERIFY(about.isNull());
    }
}

}  // namespace
}  // namespace harbolinth
