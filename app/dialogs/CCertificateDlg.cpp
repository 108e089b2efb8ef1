/*
 * Shows a warning dialog with a mail server's name and its certificate fingerprint, both
 * selectable for copying, and lets the user trust it or cancel. GroupedFingerprint turns the raw
 * hex into upper-case pairs separated by colons. The pairs are shown in a fixed-width font so the
 * columns line up for comparison.
 */
#include "app/dialogs/CCertificateDlg.h"

#include <QFont>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/MessageBody.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/PlainLabel.h"

namespace harbolinth {

namespace {

QLabel* Selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

CCertificateDlg::CCertificateDlg(QWidget* owner, const CertificateQuestion& question)
    : DialogFrame(owner, StringTable::Text(StringId::kCertificateTitle)) {
    auto* layout = new QVBoxLayout(this);
    MessageBody::Add(layout, this, QStyle::SP_MessageBoxWarning,
                     StringTable::Text(StringId::kCertificateText));
    auto* form = new QFormLayout;
    layout->addLayout(form);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kCertificateServer)),
                 Selectable(PlainLabel::Make(this, question.server, QStringLiteral("server"))));
    QLabel* fingerprint = Selectable(PlainLabel::Make(
        this, GroupedFingerprint(question.fingerprint), QStringLiteral("fingerprint")));
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kCertificateFingerprint)),
                 fingerprint);
    QHBoxLayout* buttons = AddButtonRow(layout);
    QPushButton* trust =
        AddButton(buttons, StringTable::Text(StringId::kTrustCertificate), DialogResult::kOk);
    // With autoDefault off, focusing the trust button does not make it the default, so Enter still
    // goes to Cancel.
    trust->setAutoDefault(false);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel)
        ->setDefault(true);
}

QString CCertificateDlg::GroupedFingerprint(const QString& hex) {
    QString grouped;
    const QString upper = hex.toUpper();
    for (qsizetype at = 0; at < upper.size(); at += 2) {
        // Every 32nd character, which is 16 pairs, starts a new line instead of a colon. For
        // example, "ab12cd" gives "AB:12:CD". An odd last character stands alone, and empty input
        // gives empty text.
        if (at > 0) grouped += at % 32 == 0 ? u'\n' : u':';
        grouped += upper.mid(at, 2);
    }
    return grouped;
}

}  // namespace harbolinth
