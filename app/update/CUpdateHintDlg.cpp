#include "app/update/CUpdateHintDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/update/UpdateTexts.h"

namespace harbolinth {

CUpdateHintDlg::CUpdateHintDlg(const QString& description, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(update_texts::kCaption));
    auto* layout = new QVBoxLayout(this);

    question_ = new QLabel(QString::fromUtf8(update_texts::kQuestion), this);
    question_->setObjectName("question");
    question_->setTextFormat(Qt::PlainText);
    question_->setWordWrap(true);
    layout->addWidget(question_);

    // The server's words: shown as they are, never as markup or links.
    description_ = new QPlainTextEdit(this);
    description_->setObjectName("description");
    description_->setReadOnly(true);
    description_->setPlainText(description);
    description_->setMinimumSize(360, 160);
    layout->addWidget(description_);

    auto* buttons = new QDialogButtonBox(this);
    yes_ = buttons->addButton(QString::fromUtf8(update_texts::kYes), QDialogButtonBox::AcceptRole);
    no_ = buttons->addButton(QString::fromUtf8(update_texts::kNo), QDialogButtonBox::RejectRole);
    yes_->setObjectName("yesButton");
    no_->setObjectName("noButton");
    yes_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace harbolinth
