/*
 * Builds the about box and keeps at most one of them open. Open looks in a function-local
 * QPointer: when it is null, Open makes the box, marks it for deletion on close and shows it
 * without blocking. Closing the box therefore nulls the pointer, and the next call builds a fresh
 * one. The constructor stacks centred labels for the product, the version and the maker. It then
 * adds a link row only for a valid http or https address, and last an OK button.
 */
#include "app/dialogs/CAboutDlg.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/PlainLabel.h"

#ifndef HARBOLINTH_VERSION
#error "HARBOLINTH_VERSION comes from the project's version in CMake"
#endif

namespace harbolinth {

namespace {

// A function-local static, so the pointer exists from first use; QPointer turns null once the box
// is deleted.
QPointer<CAboutDlg>& OpenOne() {
    static QPointer<CAboutDlg> open;
    return open;
}

QLabel* Centred(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

CAboutDlg* CAboutDlg::Open(QWidget* owner, const QString& webAddress) {
    QPointer<CAboutDlg>& open = OpenOne();
    if (!open) {
        // Owned by its owner, and gone as soon as it is closed.
        open = new CAboutDlg(owner, webAddress);
        open->setAttribute(Qt::WA_DeleteOnClose);
        open->open();
    }
    // These lines run for a new box and for an open one alike, so a second call brings the
    // existing box to the front instead of making another.
    open->raise();
    open->activateWindow();
    return open;
}

CAboutDlg::CAboutDlg(QWidget* owner, const QString& webAddress)
    : DialogFrame(owner, StringTable::Text(StringId::kAboutTitle)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Centred(PlainLabel::Make(this, StringTable::Text(StringId::kProductLine),
                                               QStringLiteral("product"))));
    layout->addWidget(Centred(PlainLabel::Make(
        this, VersionText(QStringLiteral(HARBOLINTH_VERSION)), QStringLiteral("version"))));
    layout->addWidget(Centred(PlainLabel::Make(this, StringTable::Text(StringId::kMakerLine),
                                               QStringLiteral("maker"))));
    // StrictMode rejects malformed addresses. An empty or non-web address leaves out the whole
    // visit row.
    const QUrl url(webAddress, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http")) {
        auto* visit = new QHBoxLayout;
        visit->addStretch(1);
        visit->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kWelcomeVisit)));
        auto* link = new QLabel(this);
        link->setObjectName(QStringLiteral("link"));
        // The program's own setting, made a link with its text escaped.
        link->setTextFormat(Qt::RichText);
        const QString shown = url.toString().toHtmlEscaped();
        // The href gets the percent-encoded form and the visible text gets the readable form. Both
        // pass through HTML escaping, so characters such as & or < in the setting stay plain text.
        link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), shown));
        link->setOpenExternalLinks(true);
        visit->addWidget(link);
        visit->addStretch(1);
        layout->addLayout(visit);
    }
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    setMinimumWidth(300);
}

QString CAboutDlg::VersionText(const QString& version) {
    const QStringList parts = version.split(u'.');
    int numbers[4] = {0, 0, 0, 0};
    // Missing or non-numeric parts stay 0, and parts past the fourth are ignored: "0.1.0" gives 0,
    // 1, 0, 0 and "1.2.x" gives 1, 2, 0, 0.
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) numbers[i] = parts[i].toInt();
    return StringTable::Format(StringId::kAboutVersion,
                               {numbers[0], numbers[1], numbers[2], numbers[3]});
}

}  // namespace harbolinth
