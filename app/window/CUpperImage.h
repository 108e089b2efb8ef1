#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace harbolinth {

// The banner across the top of the main window: the program's name and, once the mailbox
// has been listed, the address that is logged in. The address comes from the user but is
// shown as plain text all the same.
class CUpperImage : public QWidget {
    Q_OBJECT
public:
    explicit CUpperImage(QWidget* parent = nullptr);

    void SetUserName(const QString& address);
    QString UserName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* user_;
};

}  // namespace harbolinth
