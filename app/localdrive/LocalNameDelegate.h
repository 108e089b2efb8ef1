#pragma once

#include <QLineEdit>
#include <QStyledItemDelegate>
#include <functional>

namespace harbolinth {

// The edit box of a name in the local list. It refuses the characters a name may not hold,
// typed or pasted, with a balloon saying which; empty when it gets the focus, it offers
// "新建文件夹", all selected.
class LocalNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LocalNameEdit(QWidget* parent);

    // The balloon's text while it shows (empty once gone); tests read it.
    QString Balloon() const { return balloon_; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void ShowBalloon();

    QString balloon_;
};

// Edits the name column of the local list. It never writes to the model: the pane decides
// what a typed name does (create, rename, ask again), so it hears of every commit through
// `onCommit` and of every edit that ends (committed or not) through the view's
// closeEditor.
class LocalNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Commit = std::function<void(int row, const QString& text)>;

    LocalNameDelegate(Commit onCommit, QObject* parent);

    // The text the next edit starts with instead of the row's name (a name typed before
    // the pane asked again); cleared by that edit.
    void SetNextText(const QString& text) { nextText_ = text; hasNextText_ = true; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

private:
    Commit onCommit_;
    mutable QString nextText_;
    mutable bool hasNextText_ = false;
};

}  // namespace harbolinth
