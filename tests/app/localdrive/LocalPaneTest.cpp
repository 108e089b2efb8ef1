/*
 * Tests of the local pane, each built on a fixture home whose desktop the test fills before the
 * first Pane() call, since the pane reads the desktop only when it is made. A test then drives the
 * pane the way a user would, through Select, the pane's commands, key presses and the name edit
 * box. Settle runs after each step so the worker's listing and the queued events finish before
 * anything is checked. Results are read from four places: the model's rows, the prompts the
 * ScriptedPrompter recorded, the signals caught by QSignalSpy, and the files on disk. Any answer a
 * prompt needs is queued on the prompter before the action that asks.
 */
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/dialogs/StringTable.h"
#include "tests/app/localdrive/DropOnViewport.h"
#include "tests/app/localdrive/LocalPaneFixture.h"

namespace harbolinth::test {
namespace {

using Command = CLocalDriveDlg::Command;
using Strings = std::vector<std::string>;

// Adds the desktop most tests share and a helper that types into the edit box.
class LocalPaneTest : public LocalPaneFixture {
protected:
    // The desktop of most tests: two folders, and files of different sizes, ages and types.
    void MakeDesktop() {
        // Sizes 5, 300, 2000 and 5000 bytes and ages 1, 30 and 3 hours give each sort column a
        // distinct order. "报告.doc.tmp" keeps its fresh time, so it is the newest file, and it is
        // listed as "报告.doc".
        fs::create_directories(desktop_ / "照片");
        fs::create_directories(desktop_ / "b_folder");
        Write(desktop_ / "a.txt", "12345");
        Write(desktop_ / "报告.doc.tmp", std::string(2000, 'x'));
        Write(desktop_ / "secret.lock", std::string(300, 's'));
        Write(desktop_ / "Z.png", std::string(5000, 'p'));
        SetAge(desktop_ / "a.txt", 1);
        SetAge(desktop_ / "secret.lock", 30);
        SetAge(desktop_ / "Z.png", 3);
    }

    // Types a name into the open edit box and presses Enter.
    void Type(const QString& text) {
        // Type needs an edit box already open from NewFolder, Rename or F2; without one it fails
        // at once rather than typing into nothing.
        LocalNameEdit* editor = Editor();
        ASSERT_NE(editor, nullptr) << "no name is being edited";
        // Clears whatever the box holds first, such as the old name that Rename puts in, so the
        // typed text replaces it rather than joining it.
        editor->selectAll();
        editor->del();
        editor->insert(text);
        // Return commits the name; Settle then lets the create or rename and any prompt it raises
        // finish.
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
    }
};

// Files compare without case: "a.txt", "secret.lock", "Z.png" stay in that order, though "Z" sorts
// before "a" in plain byte order.
TEST_F(LocalPaneTest, DesktopShowsParentFixedNodesFoldersThenFilesByName) {
    MakeDesktop();
    Pane();
    EXPECT_EQ(Names(), (Strings{"..", "计算机", "主文件夹", "文档", "b_folder", "照片", "a.txt",
                                "secret.lock", "Z.png", "报告.doc"}));
    const int txt = RowOf("a.txt");
    EXPECT_EQ(Cell(txt, LocalListModel::kSize), "5 字节");
    EXPECT_EQ(Cell(RowOf("Z.png"), LocalListModel::kSize), "5 KB");
    EXPECT_EQ(Cell(RowOf("照片"), LocalListModel::kType), "文件夹");
    EXPECT_EQ(Cell(RowOf("照片"), LocalListModel::kTime), "");
    // Only the length is compared against a sample of the format, because the time shown depends
    // on when the test runs.
    EXPECT_EQ(Cell(txt, LocalListModel::kTime).size(), std::string("2026-12-13 11:05").size());

    // An unfinished download still gets a row, marked not valid and given its own foreground
    // colour.
    const LocalRow* incomplete = Model().Row(RowOf("报告.doc"));
    ASSERT_NE(incomplete, nullptr);
    EXPECT_FALSE(incomplete->valid);
    EXPECT_TRUE(Model().index(RowOf("报告.doc"), 0).data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(Model().Row(RowOf("secret.lock"))->encrypted);
    EXPECT_EQ(Model().Row(RowOf("计算机"))->kind, LocalRow::kComputer);

    // The path box: the desktop, then its folders one step in.
    QComboBox* box = Pane().PathBox();
    // At least the desktop and the entries one step in.
    ASSERT_GE(box->count(), 6);
    EXPECT_EQ(box->itemText(0).toStdString(), "桌面");
    EXPECT_EQ(box->itemText(1).trimmed().toStdString(), "计算机");
    EXPECT_EQ(box->currentIndex(), 0);
    // The desktop is the top of the pane, so Up has nowhere to go.
    EXPECT_FALSE(Enabled(Command::kUp));
}

// The tooltip is rich text, so a name with angle brackets must come out as entities, not as
// markup.
TEST_F(LocalPaneTest, TipsShowNamesEscaped) {
    Write(desktop_ / "<b>粗体<i>.txt", "x");
    Pane();
    const QString tip = Model().index(RowOf("<b>粗体<i>.txt"), 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;粗体&lt;i&gt;.txt"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
}

TEST_F(LocalPaneTest, ComputerNodeListsMountsAndAllowsNoChanges) {
    MakeDesktop();
    Pane();
    Enter("计算机");
    // The fixture's mount table names "/" and the sandbox folder; its /proc line gives no row.
    EXPECT_EQ(Names(), (Strings{"..", "文件系统", "data"}));
    EXPECT_EQ(Pane().PathBox()->currentText().trimmed().toStdString(), "计算机");
    Select({"data"});
    for (const Command command : {Command::kNewFolder, Command::kDelete, Command::kRename,
                                  Command::kUpload, Command::kEncryptedUpload,
                                  Command::kSendToFriends, Command::kEncryptedSendToFriends}) {
        EXPECT_FALSE(Enabled(command)) << static_cast<int>(command);
    }
    EXPECT_TRUE(Enabled(Command::kOpen));
    EXPECT_TRUE(Enabled(Command::kUp));
    // New folder is ignored here even when called directly.
    Pane().NewFolder();
    EXPECT_FALSE(Pane().IsCreatingFolder());

    // A mounted disk is a fixed node: it cannot be deleted or renamed, but what is on it can.
    Enter("data");
    EXPECT_TRUE(Enabled(Command::kNewFolder));
    // The first Up returns from "data" to the computer node and the second to the desktop, whose
    // path is "/".
    Pane().Up();
    Settle();
    Pane().Up();
    Settle();
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/");
    EXPECT_FALSE(Enabled(Command::kUp));
}

// The cases run in order and each depends on the one before: a new column starts descending, and a
// second click on it ascends. Worked through types, descending compares txt, png, lock, doc; the
// row listed as "报告.doc" sorts as doc.
TEST_F(LocalPaneTest, ColumnClicksSortByTheOrderCodes) {
    MakeDesktop();
    Pane();
    struct Case {
        int column;
        int order;
        Strings files;
    };
    const Case cases[] = {
        // Another column starts descending; the same column again turns the order.
        {LocalListModel::kSize, kSortSizeDesc, {"Z.png", "报告.doc", "secret.lock", "a.txt"}},
        {LocalListModel::kSize, kSortSize, {"a.txt", "secret.lock", "报告.doc", "Z.png"}},
        {LocalListModel::kTime, kSortModifyTimeDesc, {"报告.doc", "a.txt", "Z.png", "secret.lock"}},
        {LocalListModel::kType, kSortFileTypeDesc, {"a.txt", "Z.png", "secret.lock", "报告.doc"}},
        {LocalListModel::kType, kSortFileType, {"报告.doc", "secret.lock", "Z.png", "a.txt"}},
        {LocalListModel::kName, kSortTitleDesc, {"报告.doc", "Z.png", "secret.lock", "a.txt"}},
        {LocalListModel::kName, kSortTitle, {"a.txt", "secret.lock", "Z.png", "报告.doc"}},
    };
    for (const Case& c : cases) {
        Pane().SortByColumn(c.column);
        Settle();
        EXPECT_EQ(Pane().SortOrder(), c.order);
        Strings names = Names();
        // Folders keep their place before the files.
        EXPECT_EQ(Strings(names.begin() + 1, names.begin() + 6),
                  (Strings{"计算机", "主文件夹", "文档", "b_folder", "照片"}));
        EXPECT_EQ(Strings(names.begin() + 6, names.end()), c.files) << "order " << c.order;
    }
    // Going into a folder clears the mark: by name again.
    Pane().SortByColumn(LocalListModel::kSize);
    Settle();
    Enter("照片");
    EXPECT_EQ(Pane().SortOrder(), kSortTitle);
    EXPECT_EQ(Pane().List()->header()->sortIndicatorSection(), 0);
}

TEST_F(LocalPaneTest, NewFolderNamesAreCheckedWithThePanesTexts) {
    MakeDesktop();
    Pane();
    // Each "文" takes 3 bytes of UTF-8, so 85 of them make exactly 255 bytes; one more makes 258
    // and is refused.
    const QString maxName = QString(85, QChar(u'文'));  // 255 bytes of UTF-8
    struct Case {
        QString typed;
        std::vector<ScriptedAnswer> answers;
        std::vector<std::pair<std::string, std::string>> asked;  // title, text
        std::string created;  // the folder on disk afterwards, if any
        bool stillEditing;
    };
    const std::string clash = "目录 \"" + desktop_.string() + "\" 中已经存在名为 \"照片\" 的文件或子目录";
    const Case cases[] = {
        {QStringLiteral("  新的 文件夹  "), {}, {}, "新的 文件夹", false},
        {maxName, {}, {}, maxName.toStdString(), false},
        {maxName + u'文', {ScriptedAnswer::Ok(PromptKind::kMessage)},
         {{"提示", "名称超过最大限度 255 个字节（一个汉字占 3 个字节），请重新输入！"}}, "", false},
        {QStringLiteral(".hidden"), {ScriptedAnswer::Ok(PromptKind::kMessage)},
         {{"新建文件夹", "必须键入文件名"}}, "", true},
        {QStringLiteral("照片"), {ScriptedAnswer::Ok(PromptKind::kMessage)},
         {{"文件或目录重名", clash}}, "", true},
        // A file of that name takes it too, even one the list has not read.
        {QStringLiteral("a.txt"), {ScriptedAnswer::Ok(PromptKind::kMessage)},
         {{"文件或目录重名", "目录 \"" + desktop_.string() + "\" 中已经存在名为 \"a.txt\" 的文件或子目录"}},
         "", true},
        {QStringLiteral("   "), {}, {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ScriptedPrompter& prompter = prompter_;
        // Prompts pile up over the cases, so each case reads only those past this count.
        const size_t askedBefore = prompter.AskedPrompts().size();
        for (const ScriptedAnswer& answer : c.answers) prompter.Answer(answer);
        Pane().NewFolder();
        ASSERT_TRUE(Pane().IsCreatingFolder());
        // Ten listed rows, "..", fixed nodes, folders and files, plus the row being named.
        EXPECT_EQ(Model().rowCount(), 11);  // the extra row of the new folder
        Type(c.typed);
        const auto asked = prompter.AskedPrompts();
        ASSERT_EQ(asked.size() - askedBefore, c.asked.size());
        for (size_t at = 0; at < c.asked.size(); ++at) {
            EXPECT_EQ(asked[askedBefore + at].title.toStdString(), c.asked[at].first);
            EXPECT_EQ(asked[askedBefore + at].text.toStdString(), c.asked[at].second);
        }
        EXPECT_EQ(Pane().IsCreatingFolder(), c.stillEditing);
        // A refused name leaves the box open with the typed text still in it.
        if (c.stillEditing) {
            // Asked again with what was typed; Escape gives up.
            ASSERT_NE(Editor(), nullptr);
            EXPECT_EQ(Editor()->text(), c.typed);
            QTest::keyClick(Editor(), Qt::Key_Escape);
            Settle();
            EXPECT_FALSE(Pane().IsCreatingFolder());
        }
        if (!c.created.empty()) {
            EXPECT_TRUE(fs::is_directory(desktop_ / c.created));
            // The new folder becomes the current row.
            EXPECT_EQ(Pane().List()->currentIndex().data().toString().toStdString(), c.created);
            // Removing the folder and refreshing brings the list back to ten rows for the next
            // case.
            fs::remove(desktop_ / c.created);
            Pane().Refresh();
            Settle();
        }
        EXPECT_EQ(Names().size(), 10u);
    }
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

TEST_F(LocalPaneTest, EditBoxRefusesBadCharactersAndOffersADefaultName) {
    Pane();
    Pane().NewFolder();
    LocalNameEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    // Empty when it got the focus: the default name, all selected.
    EXPECT_EQ(editor->text().toStdString(), "新建文件夹");
    EXPECT_EQ(editor->selectedText().toStdString(), "新建文件夹");
    editor->setText(QStringLiteral("ab"));
    editor->setCursorPosition(2);
    // Each forbidden character is dropped as it is typed, and the balloon lists them.
    for (const char* bad : {":", "/", "\\", "*", "?", "\"", ">", "<", "|"}) {
        QTest::keyClicks(editor, QString::fromLatin1(bad));
        EXPECT_EQ(editor->text().toStdString(), "ab") << bad;
    }
    EXPECT_EQ(editor->Balloon().toStdString(), "文件名不能包含如下字符:\n\\ / : * ? \" > < |");
    QTest::keyClicks(editor, QStringLiteral("c"));
    EXPECT_EQ(editor->text().toStdString(), "abc");
    // Escape ends the edit without creating "abc", even though it was typed.
    QTest::keyClick(editor, Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(Pane().IsCreatingFolder());
    EXPECT_FALSE(fs::exists(desktop_ / "abc"));
}

TEST_F(LocalPaneTest, RenameAsksBeforeAnExtensionChangesAndReportsFailures) {
    MakeDesktop();
    Pane();
    struct Case {
        std::string from;
        QString to;
        std::vector<ScriptedAnswer> answers;
        bool asks;
        bool renamed;
    };
    // The cases chain, each renaming the previous result. A change only in the extension's case,
    // txt to TXT, does not ask; "doc" does, and "No" leaves the box open.
    const Case cases[] = {
        {"a.txt", QStringLiteral("b.txt"), {}, false, true},
        {"b.txt", QStringLiteral("b.TXT"), {}, false, true},
        {"b.TXT", QStringLiteral("b.doc"), {ScriptedAnswer::No()}, true, false},
        {"b.TXT", QStringLiteral("c.doc"), {ScriptedAnswer::Yes()}, true, true},
        {"b_folder", QStringLiteral("新名字"), {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to.toStdString());
        for (const ScriptedAnswer& answer : c.answers) prompter_.Answer(answer);
        const size_t askedBefore = prompter_.AskedPrompts().size();
        Select({c.from});
        Pane().Rename();
        Type(c.to);
        const auto asked = prompter_.AskedPrompts();
        EXPECT_EQ(asked.size() - askedBefore, c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(asked.back().title.toStdString(), "重命名");
            EXPECT_EQ(asked.back().text.toStdString(),
                      "如果改变文件扩展名，可能会导致文件不可用。\n确实要更改吗？");
        }
        if (!c.renamed) {
            // Asked again; the user gives up.
            ASSERT_NE(Editor(), nullptr);
            QTest::keyClick(Editor(), Qt::Key_Escape);
            Settle();
        }
        EXPECT_EQ(fs::exists(desktop_ / c.to.toStdString()), c.renamed);
        // RowOf is above 0 because row 0 is "..".
        EXPECT_EQ(RowOf(c.to.toStdString()) > 0, c.renamed);
    }

    // A file that went away meanwhile cannot be renamed, and the user is told.
    fs::remove(desktop_ / "c.doc");
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    Select({"c.doc"});
    Pane().Rename();
    Type(QStringLiteral("d.doc"));
    ASSERT_FALSE(prompter_.AskedPrompts().empty());
    EXPECT_EQ(prompter_.AskedPrompts().back().title.toStdString(), "重命名");
    EXPECT_EQ(prompter_.AskedPrompts().back().text.toStdString(), "无法将 \"c.doc\" 重命名为 \"d.doc\"。");
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

TEST_F(LocalPaneTest, CreateFailureIsReported) {
    fs::create_directories(desktop_ / "gone");
    Pane();
    Enter("gone");
    // The open folder vanishes behind the pane, so creating in it fails.
    fs::remove(desktop_ / "gone");
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    Pane().NewFolder();
    Type(QStringLiteral("x"));
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    EXPECT_EQ(prompter_.AskedPrompts()[0].title.toStdString(), "新建文件夹");
    EXPECT_EQ(prompter_.AskedPrompts()[0].text.toStdString(), "无法创建文件夹 \"x\"。");
    EXPECT_FALSE(Pane().IsCreatingFolder());
}

TEST_F(LocalPaneTest, DeleteConfirmsThenDeletesAndReportsWhatRemained) {
    MakeDesktop();
    fs::create_directories(desktop_ / "b_folder" / "inner");
    Pane();
    prompter_.Answer(ScriptedAnswer::No());
    Select({"a.txt"});
    Pane().Delete();
    Settle();
    EXPECT_TRUE(fs::exists(desktop_ / "a.txt"));
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    EXPECT_EQ(prompter_.AskedPrompts()[0].title.toStdString(), "确认文件删除");
    EXPECT_EQ(prompter_.AskedPrompts()[0].text.toStdString(), "您确认要删除 \"a.txt\" 吗？");

    prompter_.Answer(ScriptedAnswer::Yes());
    // "报告.doc" is listed without ".tmp", but deleting it removes "报告.doc.tmp" from disk.
    Select({"a.txt", "b_folder", "报告.doc"});
    Pane().Delete();
    Settle();
    EXPECT_EQ(prompter_.AskedPrompts().back().text.toStdString(), "您确认要删除这 3 项 吗？");
    EXPECT_FALSE(fs::exists(desktop_ / "a.txt"));
    EXPECT_FALSE(fs::exists(desktop_ / "b_folder"));
    EXPECT_FALSE(fs::exists(desktop_ / "报告.doc.tmp"));
    EXPECT_EQ(RowOf("a.txt"), -1);

    // Fixed nodes are never deleted.
    Select({"文档"});
    EXPECT_FALSE(Enabled(Command::kDelete));
    Pane().Delete();
    Settle();
    EXPECT_EQ(prompter_.Unexpected(), 0);
    EXPECT_EQ(prompter_.Pending(), 0u);
}

TEST_F(LocalPaneTest, UploadCommandsEmitTheSelectedPaths) {
    MakeDesktop();
    Pane();
    QSignalSpy uploads(&Pane(), &CLocalDriveDlg::uploadRequested);
    QSignalSpy sends(&Pane(), &CLocalDriveDlg::sendToFriendsRequested);
    Select({"照片", "a.txt", "报告.doc"});
    EXPECT_TRUE(Enabled(Command::kUpload));
    Pane().Action(Command::kEncryptedUpload)->trigger();
    Settle();
    ASSERT_EQ(uploads.count(), 1);
    // An unfinished download is never part of a selection.
    EXPECT_EQ(uploads[0][0].toStringList(), (QStringList{"/照片/", "/a.txt"}));
    EXPECT_TRUE(uploads[0][1].toBool());
    Pane().Action(Command::kSendToFriends)->trigger();
    Settle();
    ASSERT_EQ(sends.count(), 1);
    EXPECT_FALSE(sends[0][1].toBool());

    // An encrypted file is not encrypted again.
    Select({"secret.lock"});
    EXPECT_TRUE(Enabled(Command::kUpload));
    EXPECT_FALSE(Enabled(Command::kEncryptedUpload));
    // The mailbox side says no: nothing uploads.
    bool target = false;
    Pane().SetUploadTargetQuery([&target] { return target; });
    EXPECT_FALSE(Enabled(Command::kUpload));
    Pane().Action(Command::kUpload)->trigger();
    Settle();
    EXPECT_EQ(uploads.count(), 1);
}

TEST_F(LocalPaneTest, DoubleClickOpensOnlyWhatRunsNoCode) {
    Write(desktop_ / "notes.txt", "hello");
    Write(desktop_ / "secret.lock", "x");
    Write(desktop_ / "setup.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(desktop_ / "setup.sh", fs::perms::owner_exec, fs::perm_options::add);
    Write(desktop_ / "site.url", "[InternetShortcut]\nURL=https://example.org/a\n");
    fs::create_directories(desktop_ / "folder");
    Pane();
    struct Case {
        std::string name;
        std::string opened;  // empty: nothing opened
        std::string message;
    };
    // notes.txt goes to the opener as a file URL, while a .url file gives the URL inside it. The
    // executable script only gets a message, and the .lock file does nothing and asks nothing.
    const Case cases[] = {
        {"notes.txt", QUrl::fromLocalFile(QString::fromStdString((desktop_ / "notes.txt").string())).toString().toStdString(), ""},
        {"secret.lock", "", ""},
        {"setup.sh", "", "\"setup.sh\" 是程序或脚本，为安全起见不会直接运行。"},
        {"site.url", "https://example.org/a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        if (!c.message.empty()) prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
        const size_t askedBefore = prompter_.AskedPrompts().size();
        DoubleClick(c.name);
        EXPECT_EQ(opened_.empty() ? std::string() : opened_.front().toString().toStdString(), c.opened);
        const auto asked = prompter_.AskedPrompts();
        EXPECT_EQ(asked.size() - askedBefore, c.message.empty() ? 0u : 1u);
        if (!c.message.empty() && !asked.empty()) {
            EXPECT_EQ(asked.back().text.toStdString(), c.message);
        }
    }
    // A folder opens in the pane; ".." goes back; at the desktop ".." only beeps.
    DoubleClick("folder");
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/folder/");
    DoubleClick("..");
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/");
    // At the desktop ".." leaves the path at "/" and asks nothing.
    DoubleClick("..");
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/");
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

TEST_F(LocalPaneTest, DroppedMailboxItemsBecomeADownloadIntoTheFolderOnShow) {
    fs::create_directories(desktop_ / "下载");
    Pane();
    Enter("下载");
    QSignalSpy downloads(&Pane(), &CLocalDriveDlg::downloadRequested);
    const auto drop = [this] {
        QMimeData data;
        data.setData(QString::fromLatin1(kMailboxUriListMime),
                     QByteArray("/me@example.org/报告.doc\r\n/me@example.org/照片/\n\n"));
        return test::DropOnViewport(Pane().List()->viewport(), data);
    };
    EXPECT_TRUE(drop());
    ASSERT_EQ(downloads.count(), 1);
    EXPECT_EQ(downloads[0][0].toStringList(),
              (QStringList{"/me@example.org/报告.doc", "/me@example.org/照片/"}));
    EXPECT_EQ(downloads[0][1].toString().toStdString(), "/下载/");

    // Rows the mailbox pane has not read travel as rows, with the paths it has: the rows
    // win, for the mailbox pane to resolve.
    QSignalSpy rowDrops(&Pane(), &CLocalDriveDlg::mailboxRowsDropped);
    QMimeData rows;
    rows.setData(QString::fromLatin1(kMailboxUriListMime), QByteArray("/me@example.org/报告.doc\n"));
    rows.setData(QString::fromLatin1(kMailboxRowsMime), QByteArray("/me@example.org/\n0\n7\n"));
    EXPECT_TRUE(test::DropOnViewport(Pane().List()->viewport(), rows));
    ASSERT_EQ(rowDrops.count(), 1);
    EXPECT_EQ(rowDrops[0][0].toByteArray(), QByteArray("/me@example.org/\n0\n7\n"));
    EXPECT_EQ(rowDrops[0][1].toString().toStdString(), "/下载/");
    EXPECT_EQ(downloads.count(), 1);

    // While the mailbox side allows no download, and never for files of another program.
    Pane().SetDropAllowed(false);
    EXPECT_FALSE(drop());
    EXPECT_EQ(downloads.count(), 1);
    Pane().SetDropAllowed(true);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))});
    // Plain file URLs from another program are refused by the model itself.
    EXPECT_FALSE(Model().canDropMimeData(&files, Qt::CopyAction, -1, -1, {}));
}

TEST_F(LocalPaneTest, DraggedRowsCarryFileUrls) {
    MakeDesktop();
    Pane();
    // ".." at row 0 and the unfinished download carry no URL, so only two absolute disk paths come
    // out.
    const QModelIndexList rows{Model().index(RowOf("照片"), 0), Model().index(RowOf("a.txt"), 0),
                               Model().index(RowOf("报告.doc"), 0), Model().index(0, 0)};
    std::unique_ptr<QMimeData> data(Model().mimeData(rows));
    ASSERT_NE(data, nullptr);
    QStringList paths;
    for (const QUrl& url : data->urls()) paths << url.toLocalFile();
    EXPECT_EQ(paths, (QStringList{QString::fromStdString((desktop_ / "照片").string()),
                                  QString::fromStdString((desktop_ / "a.txt").string())}));
}

TEST_F(LocalPaneTest, ListKeysOpenGoUpAndRename) {
    MakeDesktop();
    Pane();
    QTreeView* list = Pane().List();
    list->setFocus();
    Select({"照片"});
    list->setCurrentIndex(Model().index(RowOf("照片"), 0));
    // Return opens the current folder, and Backspace in the list goes up.
    QTest::keyClick(list, Qt::Key_Return);
    Settle();
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/照片/");
    QTest::keyClick(list, Qt::Key_Backspace);
    Settle();
    EXPECT_TRUE(Pane().CurrentContainer().path == u"/");
    Select({"a.txt"});
    // F2 opens the box with the name already in it.
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Editor()->text().toStdString(), "a.txt");
    // Keys typed into the name stay in it.
    QTest::keyClick(Editor(), Qt::Key_Backspace);
    EXPECT_EQ(Editor()->text().toStdString(), "");
    QTest::keyClick(Editor(), Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(fs::exists(desktop_ / "a.txt"));
    EXPECT_EQ(prompter_.Unexpected(), 0);
}

// The pane may go at any moment (log out): with a name being typed, a listing on the worker
// and rows on their way, nothing of it may be used afterwards (the sanitizer runs tell).
TEST_F(LocalPaneTest, ClosingMidEditAndMidListingLeavesNothingBehind) {
    MakeDesktop();
    Pane();
    // The pane is dropped with a name typed but not committed and a size sort still on the worker.
    Pane().NewFolder();
    ASSERT_NE(Editor(), nullptr);
    Editor()->insert(QStringLiteral("半截"));
    Pane().SortByColumn(LocalListModel::kSize);
    pane_.reset();
    // Runs anything still queued for the dead pane, including deferred deletes, so any later use
    // of it would show here.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A name that was never committed is never created.
    EXPECT_FALSE(fs::exists(desktop_ / "半截"));

    Pane();
    Select({"照片"});
    Pane().Open();
    // Reset before Settle, so the listing of the folder is still in flight.
    pane_.reset();
    QApplication::processEvents();
}

}  // namespace
}  // namespace harbolinth::test
