/*
 * Builds the question shown when a transfer's target file already exists. The constructor first
 * writes where the file is, in the mailbox or local, with the folder shortened. It then adds two
 * rows, existing and new, each with the file-type icon, the size and the modification time, and
 * finally the five choice buttons. FileIcon and AddFile are local helpers. ModifiedText turns a
 * file time into the time line and is public so AddFile can call it.
 */
#include "app/dialogs/COverwriteHintDlg.h"

#include <QDateTime>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/SizeText.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/PlainLabel.h"
#include "platform/Clock.h"

namespace harbolinth {

namespace {

// The icon of the file's type, from its name alone (the file may be in the mailbox).
QIcon FileIcon(QWidget* owner, const QString& fileName) {
    // Matching by extension only needs no file on disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    const QIcon fallback = owner->style()->standardIcon(QStyle::SP_FileIcon);
    // Tries the type's own theme icon, then its generic one, then the style's plain file icon.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

// One file of the question: its icon beside its size and time.
void AddFile(QVBoxLayout* layout, QWidget* owner, const QIcon& icon, const QString& prefix,
             uint64_t size, uint64_t time) {
    auto* row = new QGridLayout;
    row->setContentsMargins(24, 0, 0, 0);
    auto* picture = new QLabel(owner);
    picture->setPixmap(icon.pixmap(32, 32));
    // The icon spans both rows of column 0. Size sits in row 0 and time in row 1 of column 1,
    // which takes the spare width.
    row->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    // Object names are the prefix plus Size or Time, for example existingSize or newTime.
    row->addWidget(PlainLabel::Make(owner, SizeText::Format(size), prefix + QStringLiteral("Size")), 0, 1);
    row->addWidget(PlainLabel::Make(owner, COverwriteHintDlg::ModifiedText(time),
                                    prefix + QStringLiteral("Time")),
                   1, 1);
    row->setColumnStretch(1, 1);
    layout->addLayout(row);
}

}  // namespace

COverwriteHintDlg::COverwriteHintDlg(QWidget* owner, const OverwriteQuestion& question)
    : DialogFrame(owner, StringTable::Text(StringId::kOverwriteTitle)) {
    auto* layout = new QVBoxLayout(this);
    const QString where = StringTable::Text(question.folderInMailbox ? StringId::kMailboxWord
                                                                     : StringId::kLocalWord);
    QLabel* contains = PlainLabel::Make(
        this,
        StringTable::Format(StringId::kOverwriteContains,
                            {where, StringTable::Shortened(question.folder, kFolderCharacters),
                             question.fileName}),
        QStringLiteral("contains"));
    contains->setWordWrap(true);
    layout->addWidget(contains);
    layout->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kOverwriteQuestion),
                                       QStringLiteral("question")));
    // Both rows share one icon because they share the file name.
    const QIcon icon = FileIcon(this, question.fileName);
    AddFile(layout, this, icon, QStringLiteral("existing"), question.existingSize,
            question.existingTime);
    layout->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kReplaceWith),
                                       QStringLiteral("replaceWith")));
    AddFile(layout, this, icon, QStringLiteral("new"), question.newSize, question.newTime);

    QHBoxLayout* buttons = AddButtonRow(layout);
    // Overwrite is the default button. Cancel goes through reject, so it closes with the frame's
    // cancel result.
    AddButton(buttons, StringTable::Text(StringId::kOverwrite), DialogResult::kOverwrite)
        ->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kOverwriteAll), DialogResult::kOverwriteAll);
    AddButton(buttons, StringTable::Text(StringId::kSkip), DialogResult::kSkip);
    AddButton(buttons, StringTable::Text(StringId::kSkipAll), DialogResult::kSkipAll);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);
    setMinimumWidth(420);
}

QString COverwriteHintDlg::ModifiedText(uint64_t fileTime) {
    // 0 stands for an unknown time and yields an empty line.
    if (fileTime == 0) return {};
    const timespec stamp = platform::UnixFromFileTime(fileTime);
    // Only whole seconds are used, shown in the local zone. The format takes year, month, day,
    // hour and minute, so seconds never appear.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(stamp.tv_sec, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    return StringTable::Format(StringId::kModifiedAt, {date.year(), date.month(), date.day(),
                                                       time.hour(), time.minute()});
}

}  // namespace harbolinth
