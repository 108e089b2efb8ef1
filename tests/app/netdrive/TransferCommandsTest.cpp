/*
 * Exercises uploads, downloads, deletes and sending to a friend through the pane's transfer
 * commands against the live mailbox, on the same fixture as the pane tests. Run starts a command
 * and returns the family ids it started once commandFinished fires. AllCompleted then waits for
 * each family to end. Results are checked by listing the folder again through Stored, which keeps
 * refreshing until every row is complete. Prompts are answered in order from the scripted
 * prompter.
 */
#include <QMimeData>
#include <QUrl>

#include <set>

#include <filesystem>
#include <fstream>

#include "app/netdrive/MailboxDragData.h"
#include "store/ItemListing.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "tests/app/netdrive/PaneFixture.h"

namespace harbolinth::test {
namespace {

class TransferCommandsTest : public PaneFixture {
protected:
    // Full path under Desktop() of name, in the form the commands take.
    std::string OnDesktop(const std::string& name) { return (Desktop() / name).string(); }

    // Drops local files on the pane the way a file manager's drag ends.
    void DropOnPane(const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
        data.setUrls(urls);
        const QPoint at(20, 80);
        // Both events go straight to the pane; the enter must be accepted before the drop is sent,
        // as a drag refused on entry gets no drop.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane_.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane_.get(), &drop);
        ASSERT_TRUE(drop.isAccepted());
    }

    // The stored files of kate's folder, as the pane lists them afresh.
    std::vector<MailboxRow> Stored(size_t expected) {
        // Up to 300 listings, 200 ms apart. It stops once every row is complete and there are at
        // least expected rows, otherwise it returns the last listing as is. With expected 0 and an
        // empty folder the first pass ends the loop, since all_of holds on no rows.
        std::vector<MailboxRow> rows;
        for (int attempt = 0; attempt < 300; ++attempt) {
            EXPECT_TRUE(RefreshPane());
            rows = Rows();
            const bool whole = std::all_of(rows.begin(), rows.end(), [](const MailboxRow& r) { return r.valid; });
            if (whole && rows.size() >= expected) break;
            QTest::qWait(200);
        }
        return rows;
    }

    static bool Has(const std::vector<MailboxRow>& rows, const QString& name) {
        // A row counts only when complete, so an incomplete row of the same name is not taken as
        // stored.
        return std::any_of(rows.begin(), rows.end(), [&](const MailboxRow& r) { return r.name == name && r.valid; });
    }
};

TEST_F(TransferCommandsTest, NothingIsUploadedBeforeTheFolderIsListedAnEmptyListedOneTakesTheFirstUpload) {
    MakeFile("first.bin", 3000);
    // Not listed in this login yet: the command does nothing at all.
    EXPECT_TRUE(Run([&] { pane_->Commands().Upload({OnDesktop("first.bin")}, false); }).isEmpty());
    EXPECT_TRUE(prompter_.AskedPrompts().empty());

    ASSERT_TRUE(ShowAccount());
    // Only ".." shows, so the listed folder is empty.
    ASSERT_EQ(Model().rowCount(), 1) << "the mailbox starts empty";
    const QList<int> started = Run([&] { pane_->Commands().Upload({OnDesktop("first.bin")}, false); });
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(AllCompleted(started));
    EXPECT_TRUE(Has(Stored(1), "first.bin"));
}

TEST_F(TransferCommandsTest, ADropNamesWhatItLeavesOutOffersToClearALeftoverAndUploadsTheRest) {
    const std::string bytes = MakeFile("报告.txt", 70000);
    MakeFile("空的.txt", 0);
    fs::create_directories(Desktop() / "相册");
    std::ofstream(Desktop() / "相册" / "一.jpg") << "picture";
    // An upload of 报告.txt that was cut short left one part of two.
    SendMails({"报告.txt/2/0/0"});
    ASSERT_TRUE(ShowAccount());
    ASSERT_EQ(Model().rowCount(), 2);

    // Answers go in order: OK for the message naming what was left out, then Yes for the question
    // about the leftover.
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    prompter_.Answer(ScriptedAnswer::Yes());
    QList<int> started;
    started = Run([&] { DropOnPane({OnDesktop("报告.txt"), OnDesktop("空的.txt"), OnDesktop("相册")}); });
    const auto asked = prompter_.AskedPrompts();
    ASSERT_EQ(asked.size(), 2u);
    // The zero-byte file is refused by name with its reason, while the folder and the 70000-byte
    // file go on.
    EXPECT_EQ(asked[0].text, "以下文件没有上传:\n空的.txt：不支持上传0字节文件");
    EXPECT_EQ(asked[1].kind, PromptKind::kQuestion);
    EXPECT_TRUE(asked[1].text.contains("报告.txt"));
    EXPECT_EQ(prompter_.Unexpected(), 0);
    // Two families: the file and the folder, which uploads as one.
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(AllCompleted(started));

    const std::vector<MailboxRow> rows = Stored(2);
    ASSERT_EQ(rows.size(), 2u) << "the leftover is gone, the folder is one item";
    EXPECT_TRUE(Has(rows, "报告.txt"));
    EXPECT_TRUE(Has(rows, "相册"));
}

TEST_F(TransferCommandsTest, ANameTheMailboxHoldsIsRefusedAndTheRestOfTheSelectionGoesOn) {
    MakeFile("有了.txt", 100);
    MakeFile("新的.txt", 100);
    SendMails({"有了.txt/1/0/0"});
    ASSERT_TRUE(ShowAccount());
    // One prompt is scripted: the refusal for the name the mailbox already holds.
    prompter_.Answer(ScriptedAnswer::Ok(PromptKind::kMessage));
    const QList<int> started =
        Run([&] { pane_->Commands().Upload({OnDesktop("有了.txt"), OnDesktop("新的.txt")}, false); });
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    EXPECT_EQ(prompter_.AskedPrompts()[0].text, "邮箱中已存在此文件名！");
    ASSERT_EQ(started.size(), 1);
    // The one family must be the new file, checked by the last path segment of its source:
    // ".../新的.txt" gives "新的.txt".
    const std::u16string source = session_->Jobs().FindFamily(started[0])->sourcePath;
    EXPECT_EQ(source.substr(source.rfind(u'/') + 1), u"新的.txt");
    EXPECT_TRUE(AllCompleted(started));
}

TEST_F(TransferCommandsTest, AnEncryptedUploadAsksForEachFileAndACancelledPromptSkipsOnlyThatOne) {
    for (const char* name : {"一.txt", "二.txt", "三.txt"}) MakeFile(name, 500);
    ASSERT_TRUE(ShowAccount());
    // Answers are taken one per file in order, so the second file's prompt is the one cancelled.
    prompter_.Answer(ScriptedAnswer::Password(PromptKind::kNewPassword, "secret-one"));
    prompter_.Answer(ScriptedAnswer::Cancel(PromptKind::kNewPassword));
    prompter_.Answer(ScriptedAnswer::Password(PromptKind::kNewPassword, "secret-three"));
    const QList<int> started = Run([&] {
        pane_->Commands().Upload({OnDesktop("一.txt"), OnDesktop("二.txt"), OnDesktop("三.txt")}, true);
    });
    EXPECT_EQ(prompter_.AskedPrompts().size(), 3u);
    // Three prompts but two families: cancelling skips only the second file.
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(AllCompleted(started));
    const std::vector<MailboxRow> rows = Stored(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(Has(rows, "一.txt") && Has(rows, "三.txt"));
    // Every stored row must carry the encrypted flag.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const MailboxRow& r) { return r.encrypted; }));
}

TEST_F(TransferCommandsTest, AFileDraggedOutOfThePaneDownloadsAndDeleteAsksFirst) {
    const std::string bytes = MakeFile("带回来.bin", 200000);
    ASSERT_TRUE(ShowAccount());
    // The file is uploaded first so there is something to drag and download.
    ASSERT_TRUE(AllCompleted(Run([&] { pane_->Commands().Upload({OnDesktop("带回来.bin")}, false); })));
    ASSERT_TRUE(Has(Stored(1), "带回来.bin"));

    // The drag carries the selected rows' mailbox paths; the local pane's drop downloads them.
    const int row = RowNamed("带回来.bin");
    Select({row});
    // mimeData of the row's index is what a drag out of the list carries; Read turns it back into
    // mailbox paths.
    std::unique_ptr<QMimeData> dragged(Model().mimeData({Model().index(row, 0)}));
    ASSERT_NE(dragged, nullptr);
    const std::vector<std::u16string> paths = MailboxDragData::Read(*dragged);
    ASSERT_EQ(paths, std::vector<std::u16string>{session_->AccountFolderPath() + u"带回来.bin"});
    const QList<int> downloads =
        Run([&] { pane_->Commands().Download(paths, (Desktop() / "dl").string()); });
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_TRUE(AllCompleted(downloads));
    // The downloaded copy must match the bytes written at the start.
    EXPECT_TRUE(SameBytes(Desktop() / "dl" / "带回来.bin", bytes));

    // "取消" keeps the file; "确定" deletes it and the pane shows the folder again.
    prompter_.Answer(ScriptedAnswer::No());
    Run([&] { pane_->Delete(); });
    ASSERT_EQ(prompter_.AskedPrompts().size(), 1u);
    EXPECT_EQ(prompter_.AskedPrompts()[0].title, "确认文件删除");
    EXPECT_EQ(prompter_.AskedPrompts()[0].text, "您确认要删除 \"带回来.bin\" 吗？");
    EXPECT_GT(RowNamed("带回来.bin"), 0);
    prompter_.Answer(ScriptedAnswer::Yes());
    bool shown = false;
    // Connected before the confirmed delete, since the listing that follows it may finish before
    // Run returns.
    const auto connection = QObject::connect(pane_.get(), &CNetDriveDlg::listingFinished, [&] { shown = true; });
    Run([&] { pane_->Delete(); });
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    QObject::disconnect(connection);
    // Only ".." remains, and a fresh listing finds no stored file.
    EXPECT_EQ(Model().rowCount(), 1);
    EXPECT_TRUE(Stored(0).empty());
}

// Select all in a folder larger than what the pane has read: the drag carries every row,
// read or not, and the drop downloads them all; rows of a folder no longer on show take
// nothing.
TEST_F(TransferCommandsTest, ASelectAllDragDownloadsRowsThePaneHasNotRead) {
    // 150 files in a 400 by 200 pane leave rows unread, which the size check below relies on.
    constexpr int kFiles = 150;
    std::vector<std::string> subjects;
    for (int i = 0; i < kFiles; ++i) subjects.push_back("拖出-" + std::to_string(1000 + i) + ".txt/1/0/0");
    // true attaches each file, so that it downloads.
    SendMails(subjects, {}, true);
    pane_->resize(400, 200);
    pane_->show();
    ASSERT_TRUE(ShowAccount());
    ASSERT_EQ(Model().rowCount(), kFiles + 1);
    pane_->List()->selectAll();
    std::unique_ptr<QMimeData> dragged(Model().mimeData(pane_->List()->selectionModel()->selectedIndexes()));
    ASSERT_NE(dragged, nullptr);
    // The path list holds only rows already read, so fewer than 150 paths shows some were unread;
    // the rows entry must still be there.
    ASSERT_LT(MailboxDragData::Read(*dragged).size(), static_cast<size_t>(kFiles)) << "every row was read";
    const QByteArray rows = dragged->data(QString::fromLatin1(MailboxDragData::kRowsMimeType));
    ASSERT_FALSE(rows.isEmpty());

    const std::optional<MailboxDragData::Rows> carried = MailboxDragData::ReadRows(rows);
    ASSERT_TRUE(carried.has_value());
    // All 150 rows travel as child indexes.
    EXPECT_EQ(carried->childIndexes.size(), static_cast<size_t>(kFiles));
    MailboxDragData::Rows stale = *carried;
    // A copy naming a folder not on show must download nothing.
    stale.folderPath = u"/another/";
    QMimeData staleData;
    MailboxDragData::AddRows(staleData, stale);
    const std::string elsewhere = (Desktop() / "elsewhere").string();
    fs::create_directories(elsewhere);
    EXPECT_TRUE(Run([&] {
                    pane_->DownloadDroppedRows(
                        staleData.data(QString::fromLatin1(MailboxDragData::kRowsMimeType)), elsewhere);
                }).isEmpty());

    const fs::path dl = Desktop() / "dl";
    fs::create_directories(dl);
    // The real rows give one family per file, read or not.
    const QList<int> downloads = Run([&] { pane_->DownloadDroppedRows(rows, dl.string()); });
    EXPECT_EQ(downloads.size(), kFiles);
    EXPECT_TRUE(AllCompleted(downloads));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dl)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
    // "拖出-1149.txt" is the last name: 1000 plus 149.
    EXPECT_EQ(names.count("拖出-1149.txt"), 1u);
}

TEST_F(TransferCommandsTest, SendingToAFriendCarriesFilesAndFoldersToTheFriendsMailbox) {
    const char* leoAddress = std::getenv("HARBOLINTH_TEST_LEO_ADDRESS");
    const char* leoPassword = std::getenv("HARBOLINTH_TEST_LEO_PASSWORD");
    // The friend's address and password come from the environment; the test needs both.
    ASSERT_TRUE(leoAddress && leoPassword);
    AccountRecord leo = account_;
    leo.userName = leoAddress;
    leo.password = leoPassword;
    // Leo's mailbox is emptied first, so the later count of two sees only what this test sent.
    EmptyMailbox(leo, (home_ / "leo-index.xml").string());

    MakeFile("给朋友.txt", 4000);
    fs::create_directories(Desktop() / "一起的");
    std::ofstream(Desktop() / "一起的" / "说明.txt") << "together";
    ASSERT_TRUE(ShowAccount());
    // The recipients prompt is answered with Leo's address.
    prompter_.Answer(ScriptedAnswer::Recipients({leoAddress}));
    const QList<int> started = Run([&] {
        pane_->Commands().SendToFriends({OnDesktop("给朋友.txt"), OnDesktop("一起的")}, false);
    });
    // One family for the file, one for the folder.
    ASSERT_EQ(started.size(), 2);
    EXPECT_TRUE(AllCompleted(started));
    // Waits for the server to deliver to Leo before listing his mailbox.
    ASSERT_TRUE(WaitForMailQueueToDrain(leoAddress));

    // Leo lists his mailbox: both came, as kate's.
    HarbolinthStoreRemote drive;
    leo.fileListPath = (home_ / "leo-list.xml").string();
    ASSERT_EQ(drive.SetAccount(leo), 0);
    ContainerInfo folder;
    folder.name = platform::Utf8ToUtf16(leoAddress);
    folder.path = u"/" + folder.name + u"/";
    std::vector<ItemInfo> seen;
    // Up to 100 tries, 200 ms apart, until both items show.
    for (int attempt = 0; attempt < 100 && seen.size() < 2; ++attempt) {
        ITreeStoreRemote::Out counted;
        ASSERT_GE(drive.ListSubContainersAndItemCount(folder, counted), 0);
        ITreeStoreRemote::Out listed;
        ASSERT_GE(drive.ListSubItems(folder, 0, 100, 1, listed), 0);
        seen.clear();
        if (auto items = listed->TakePayload<ItemListing>()) {
            for (const auto& item : items->items) seen.push_back(item->info);
        }
        if (seen.size() < 2) QTest::qWait(200);
    }
    // Emptied again before the size assertion, so a failing assertion, which returns from the
    // test, still leaves Leo's mailbox emptied.
    EmptyMailbox(leo, (home_ / "leo-index.xml").string());
    ASSERT_EQ(seen.size(), 2u);
    std::set<std::u16string> names;
    // Both items came from kate's account, so each must be marked with a foreign sender and be
    // complete.
    for (const ItemInfo& item : seen) {
        names.insert(item.name);
        EXPECT_TRUE(item.foreignSender) << "sent by kate";
        EXPECT_FALSE(item.incomplete);
    }
    EXPECT_EQ(names, (std::set<std::u16string>{u"给朋友.txt", u"一起的"}));
}

}  // namespace
}  // namespace harbolinth::test
