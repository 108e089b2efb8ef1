/*
 * Shows each prompt as a message box opened with open(), which returns at once instead of waiting.
 * The answer reaches the caller through a callback connected to the box's finished signal. Each
 * box frees itself when closed, so callers keep no pointer to it.
 */
#include "app/window/DialogPrompts.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/window/WindowTexts.h"

namespace harbolinth {
namespace {

QMessageBox* MakeBox(QWidget* parent, const QString& text) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(WindowTexts::MessageTitle());
    // Plain text, so a server name or fingerprint is shown literally and never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

}  // namespace

void DialogPrompts::Tell(QWidget* parent, const QString& text, std::function<void()> closed) {
    QMessageBox* box = MakeBox(parent, text);
    box->setIcon(QMessageBox::Information);
    box->addButton(WindowTexts::Ok(), QMessageBox::AcceptRole);
    // closed may be empty; then dismissing the box just ends it.
    QObject::connect(box, &QMessageBox::finished, box, [closed](int) {
        if (closed) closed();
    });
    box->open();
}

void DialogPrompts::Ask(QWidget* parent, const QString& text, std::function<void(bool yes)> answered) {
    QMessageBox* box = MakeBox(parent, text);
    box->setIcon(QMessageBox::Question);
    QPushButton* yes = box->addButton("是", QMessageBox::YesRole);
    box->addButton("否", QMessageBox::NoRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answered](int) {
        // Only the "是" button answers true. "否", Escape or closing the window all answer false.
        answered(box->clickedButton() == yes);
    });
    box->open();
}

void DialogPrompts::AskTrust(QWidget* parent, const QString& server, const QString& fingerprint,
                             std::function<void(bool trust)> answered) {
    QMessageBox* box = MakeBox(parent, "邮件服务器 " + server + " 的证书未通过验证。\n证书的 SHA-256 指纹：\n" + fingerprint);
    box->setIcon(QMessageBox::Warning);
    QPushButton* trust = box->addButton("信任此证书", QMessageBox::AcceptRole);
    box->addButton("取消", QMessageBox::RejectRole);
    // Trust is given only by clicking the trust button. Cancelling or closing the box in any other
    // way answers false.
    QObject::connect(box, &QMessageBox::finished, box, [box, trust, answered](int) {
        answered(box->clickedButton() == trust);
    });
    box->open();
}

}  // namespace harbolinth
