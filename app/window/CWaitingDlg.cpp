/*
 * Builds the waiting dialog's text, progress line and cancel button. A finished flag lets only one
 * way out take effect: Finish closes with Accepted and says nothing, while reject closes and then
 * emits cancelled().
 */
#include "app/window/CWaitingDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/StringTable.h"

namespace harbolinth {

CWaitingDlg::CWaitingDlg(QWidget* parent)
    : QDialog(parent), progress_(new QLabel(this)), cancel_(new QPushButton(StringTable::Text(StringId::kCancelAccel), this)) {
    setObjectName("waitingDialog");
    setWindowTitle(StringTable::Text(StringId::kPromptTitle));
    auto* text = new QLabel(StringTable::Text(StringId::kWaitingLogin), this);
    text->setTextFormat(Qt::PlainText);
    progress_->setObjectName("waitingProgress");
    progress_->setTextFormat(Qt::PlainText);
    cancel_->setObjectName("waitingCancel");
    connect(cancel_, &QPushButton::clicked, this, &CWaitingDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(progress_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    setMinimumWidth(320);
}

void CWaitingDlg::ShowProgress(uint64_t done, uint64_t total) {
    // The line goes blank once nothing is left to fetch. For example, 40 of 40 or a total of 0
    // shows nothing, while 12 of 40 goes through the kIndexProgress format.
    progress_->setText(total == 0 || done >= total ? QString() : StringTable::Format(StringId::kIndexProgress, {QVariant::fromValue(done), QVariant::fromValue(total)}));
}

QString CWaitingDlg::ProgressText() const {
    return progress_->text();
}

void CWaitingDlg::Finish() {
    finished_ = true;
    done(Accepted);
}

void CWaitingDlg::reject() {
    // After Finish or a first cancel, a later Escape, click or close does nothing, so cancelled()
    // is emitted at most once.
    if (finished_) return;
    finished_ = true;
    QDialog::reject();
    emit cancelled();
}

}  // namespace harbolinth
