/*
 * The edit box and the delegate used to name items in the local list. A validator rejects any text
 * holding a refused character, so the key or paste is dropped, and the inputRejected signal shows
 * a balloon. A box that is empty when it gains focus is filled with the default folder name. The
 * delegate fills each editor only once, marked by a "filled" property, and uses a pending next
 * text if one was set. setModelData never writes to the model: it hands the row and the typed text
 * to the commit callback.
 */
#include "app/localdrive/LocalNameDelegate.h"

#include <QFocusEvent>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include "app/dialogs/StringTable.h"
#include "app/localdrive/LocalNameRules.h"

namespace harbolinth {

namespace {

constexpr int kBalloonMs = 4000;

// Anything holding a refused character is invalid, so QLineEdit drops the key or the
// paste that would bring it in and leaves the text as it was.
class NameValidator : public QValidator {
public:
    using QValidator::QValidator;
    // This never returns Intermediate, so a bad character is refused on the keystroke that brings
    // it in.
    State validate(QString& input, int&) const override {
        return LocalNameRules::HasBadCharacter(input) ? Invalid : Acceptable;
    }
};

}  // namespace

LocalNameEdit::LocalNameEdit(QWidget* parent) : QLineEdit(parent) {
    // The validator is parented to the edit, so it is deleted with it.
    setValidator(new NameValidator(this));
    connect(this, &QLineEdit::inputRejected, this, &LocalNameEdit::ShowBalloon);
}

void LocalNameEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (text().isEmpty()) {
        setText(StringTable::Text(StringId::kNewFolderName));
        selectAll();
    }
}

void LocalNameEdit::ShowBalloon() {
    balloon_ = StringTable::Text(StringId::kBadNameCharacters);
    // The balloon shows below the edit's lower left corner. The timer is owned by the edit, so it
    // cannot fire after the edit is gone, and it clears balloon_ after 4 seconds.
    QToolTip::showText(mapToGlobal(QPoint(0, height())), balloon_, this);
    QTimer::singleShot(kBalloonMs, this, [this] { balloon_.clear(); });
}

LocalNameDelegate::LocalNameDelegate(Commit onCommit, QObject* parent)
    : QStyledItemDelegate(parent), onCommit_(std::move(onCommit)) {}

QWidget* LocalNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex&) const {
    auto* editor = new LocalNameEdit(parent);
    editor->setFrame(true);
    return editor;
}

void LocalNameDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* edit = static_cast<LocalNameEdit*>(editor);
    // Rows arriving from the worker while a name is typed must not overwrite it.
    if (edit->property("filled").toBool()) return;
    edit->setProperty("filled", true);
    // The pending text is used by one edit only and is then cleared.
    if (hasNextText_) {
        edit->setText(nextText_);
        hasNextText_ = false;
        nextText_.clear();
    } else {
        edit->setText(index.data(Qt::EditRole).toString());
    }
    edit->selectAll();
}

void LocalNameDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                     const QModelIndex& index) const {
    // The model is left unchanged; only the row number and the typed text go to the pane.
    if (onCommit_) onCommit_(index.row(), static_cast<LocalNameEdit*>(editor)->text());
}

}  // namespace harbolinth
