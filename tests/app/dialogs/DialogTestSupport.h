#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

namespace harbolinth::test {

// The visible push button with this text (mnemonics included: "覆盖(&Y)"), or null.
inline QPushButton* FindButton(QWidget& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

inline QLabel* FindLabel(QWidget& dialog, const QString& objectName) {
    return dialog.findChild<QLabel*>(objectName);
}

// Types text into the widget key by key; characters without a key of their own (Chinese) come
// as an input method delivers them, as text on a key event.
inline void Type(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(widget, ch.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// Clicks the button as a user would; false when the dialog has no such button.
inline bool Click(QWidget& dialog, const QString& text) {
    QPushButton* button = FindButton(dialog, text);
    if (!button || !button->isVisible() || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Every label of the dialog that shows text from outside must not read it as rich text.
inline bool AllLabelsPlain(QWidget& dialog) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText) return false;
    }
    return true;
}

}  // namespace harbolinth::test
