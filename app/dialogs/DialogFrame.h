#pragma once

#include <QDialog>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;

namespace harbolinth {

// The frame every small dialog of the program shares: the title in the window's caption,
// modal, no "?" button, and closing it by its caption button or Escape cancels (result 2),
// whatever buttons the dialog has. Buttons close the dialog with their own id (Finish).
class DialogFrame : public QDialog {
    Q_OBJECT

public:
    DialogFrame(QWidget* owner, const QString& title);

    // The row of buttons at the bottom of layout, right-aligned; buttons go in the order they
    // are added.
    static QHBoxLayout* AddButtonRow(QBoxLayout* layout);
    // A push button that, when clicked, offers its id to Confirm (the dialog's checks run
    // there) or, for kCancel, cancels at once.
    QPushButton* AddButton(QHBoxLayout* row, const QString& text, int id);

    // The result id of the last close (1, 2, 6...): what exec() returned.
    int ResultId() const { return result(); }

    void reject() override;

    // What closing without a button gives: 2, or 7 for a question whose "取消" means no.
    void SetCancelResult(int id) { cancelResult_ = id; }

protected:
    // Called for every button but cancel; the default closes with its id. Dialogs that
    // check their fields first override it and call Finish when the fields pass.
    virtual void Confirm(int id);
    void Finish(int id);

private:
    int cancelResult_;
};

}  // namespace harbolinth
