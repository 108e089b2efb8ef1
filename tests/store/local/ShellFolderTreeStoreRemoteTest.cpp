/*
 * Exercises the shell-folder remote drive on top of LocalDriveFixture. Each test lays out files
 * under the fixture's desktop, home, documents and mount folders. It then starts a drive call that
 * fills an ITreeStoreRemote::Out, waits for it through Finish, and checks the HRESULT and any
 * payload taken from the call. Listing tests cover the fixed root nodes, the computer node, hidden
 * entries, .tmp and .LOCK names, windowed and case-insensitive item order, aborts and folders that
 * vanish mid-listing. Command tests cover create, rename, delete and read with their error codes,
 * including runs under an unprivileged file-system identity, and a last test reads a sorted folder
 * through a TreeStore.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "infra/log/LogMgr.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "store/CreatedContainer.h"
#include "store/CreatedItem.h"
#include "store/ItemBuffer.h"
#include "store/TreeStore.h"
#include "tests/store/local/LocalDriveFixture.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

// Adds three helpers to the fixture: a bulk maker of empty files, Run to chain a call's start with
// its finish, and ReadRange to read a slice of a file as a string.
class ShellFolderTreeStoreRemoteTest : public LocalDriveFixture {
protected:
    // Makes `count` empty files named f000000 ... in a folder.
    static void MakeFiles(const std::string& folder, int count) {
        MakeFolder(folder);
        char name[32];
        for (int i = 0; i < count; ++i) {
            // %06d pads to six digits, so byte order matches number order up to 999999; i = 10
            // gives "/f000010", and the buffer holds the slash, the f, six digits and the NUL.
            std::snprintf(name, sizeof name, "/f%06d", i);
            // Only the name matters, so the file is created and closed at once with no content.
            const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }

    // A start that already failed is returned as it is, without waiting. Otherwise the outcome
    // comes from Finish on the same call, so a start of S_OK can still end as E_INVALIDARG.
    HRESULT Run(HRESULT started, ITreeStoreRemote::Out& call) {
        return Succeeded(started) ? Finish(call) : started;
    }

    // Returns count bytes from offset and stores the call's HRESULT in result. Failure gives an
    // empty string, while a successful call with no ItemBuffer gives "(none)", so a missing
    // payload is told apart from an empty read.
    std::string ReadRange(const std::u16string& path, uint64_t offset, int32_t count,
                          HRESULT& result, bool incomplete = false) {
        ITreeStoreRemote::Out call;
        // incomplete marks the item as a partial one, the form that listing reports for .tmp
        // files.
        result = Run(Drive().ReadItem(File(path, incomplete), offset, count, call), call);
        if (Failed(result)) return {};
        auto buffer = call->TakePayload<ItemBuffer>();
        return buffer ? std::string(buffer->bytes.begin(), buffer->bytes.end()) : "(none)";
    }
};

// ---- listing ----

TEST_F(ShellFolderTreeStoreRemoteTest, RootShowsTheFixedNodesThenTheDesktop) {
    // Folders come in mixed case and out of order to test the case-insensitive sort, and the
    // hidden ones must stay out until SetShowHidden.
    MakeFolder(desktop_ + "/b-folder");
    MakeFolder(desktop_ + "/A-folder");
    MakeFolder(desktop_ + "/.hidden-folder");
    MakeFolder(desktop_ + "/文档");  // would lead into the documents node: left out
    Write(desktop_ + "/f.txt");
    Write(desktop_ + "/.hidden.txt");
    fs::create_directory_symlink(home_, desktop_ + "/link-to-home");

    const Listing root = ListContainers(u"/");
    ASSERT_EQ(root.result, S_OK);
    // The fixed nodes come first in this order, then the desktop's own folders sorted without
    // regard to case, so A-folder precedes b-folder.
    const std::vector<std::string> expected = {"计算机", "主文件夹", "文档", "A-folder",
                                               "b-folder"};
    EXPECT_EQ(root.Names(), expected);
    struct Fixed {
        std::u16string path;
        int32_t attributes;
        int32_t kind;
    };
    // Fixed nodes carry attributes 3 and their own kind, while an ordinary desktop folder carries
    // 0; every container path ends in a slash.
    const Fixed fixed[] = {{u"/计算机/", 3, kContainerKindComputer},
                           {u"/主文件夹/", 3, kContainerKindRoot},
                           {u"/文档/", 3, kContainerKindRoot},
                           {u"/A-folder/", 0, kContainerKindOrdinary}};
    for (size_t i = 0; i < std::size(fixed); ++i) {
        EXPECT_EQ(root.containers[i].path, fixed[i].path);
        EXPECT_EQ(root.containers[i].attributes, fixed[i].attributes) << i;
        EXPECT_EQ(root.containers[i].containerKind, fixed[i].kind) << i;
    }
    EXPECT_EQ(root.itemCount, 2) << "f.txt and the link; a link to a folder is an item";
    EXPECT_EQ(ListItems(u"/", 0, 10).Names(), (std::vector<std::string>{"f.txt", "link-to-home"}));

    // SetShowHidden changes later listings on the same drive. .hidden-folder then sorts first
    // among the desktop folders, at index 3 right after the three fixed nodes, and .hidden.txt
    // raises the item count to 3.
    Drive().SetShowHidden(true);
    const Listing all = ListContainers(u"/");
    EXPECT_EQ(all.Names().at(3), ".hidden-folder");
    EXPECT_EQ(all.itemCount, 3);
    EXPECT_EQ(ListItems(u"/", 0, 10).items.size(), 3u);
}

TEST_F(ShellFolderTreeStoreRemoteTest, ComputerNodeListsTheMountedFileSystems) {
    const Listing computer = ListContainers(u"/计算机/");
    ASSERT_EQ(computer.result, S_OK);
    // 文件系统 comes first, and two mounts share the display name data, so names under this node need
    // not be unique.
    EXPECT_EQ(computer.Names(), (std::vector<std::string>{"文件系统", "data", "data"}));
    for (const auto& drive : computer.containers) {
        EXPECT_EQ(drive.attributes, 3);
        EXPECT_EQ(drive.containerKind, kContainerKindRoot);
    }
    EXPECT_EQ(computer.containers[0].path, u"/计算机/文件系统/");
    EXPECT_EQ(computer.itemCount, 0);
    const Items items = ListItems(u"/计算机/", 0, 10);
    EXPECT_EQ(items.result, S_OK);
    EXPECT_TRUE(items.items.empty());

    // A file written into mount_ is counted under /计算机/data/, which shows that this path resolves
    // to that mount.
    Write(mount_ + "/on-the-mount.txt");
    const Listing data = ListContainers(u"/计算机/data/");
    ASSERT_EQ(data.result, S_OK);
    EXPECT_EQ(data.itemCount, 1);
}

TEST_F(ShellFolderTreeStoreRemoteTest, DocumentsFolderStaysFixedWhereverItIsListed) {
    MakeFolder(home_ + "/music");
    const Listing home = ListContainers(u"/主文件夹/");
    ASSERT_EQ(home.result, S_OK);
    // The documents folder keeps the fixed node's attributes and kind even when listed inside
    // home, yet its path stays under /主文件夹/ rather than /文档/.
    for (const auto& folder : home.containers) {
        const bool documents = folder.name == u"文档";
        EXPECT_EQ(folder.attributes, documents ? 3 : 0) << N(folder.name);
        EXPECT_EQ(folder.containerKind, documents ? kContainerKindRoot : kContainerKindOrdinary);
        EXPECT_EQ(folder.path, u"/主文件夹/" + folder.name + u"/");
    }
    EXPECT_EQ(home.Names(), (std::vector<std::string>{"music", "文档", "桌面"}));
}

TEST_F(ShellFolderTreeStoreRemoteTest, TmpFilesAreIncompleteItemsAndLockFilesEncrypted) {
    // Write returns the on-disk path, which is used below to stat the .tmp file and to check that
    // it was deleted.
    const std::string partial = Write(desktop_ + "/report.doc.tmp", "abc");
    Write(desktop_ + "/a.LOCK", "locked");
    Write(desktop_ + "/plain.txt", "plain text");

    const Items items = ListItems(u"/", 0, 10);
    ASSERT_EQ(items.result, S_OK);
    ASSERT_EQ(items.items.size(), 3u);
    for (const ItemInfo& item : items.items) {
        EXPECT_EQ(item.path, u"/" + item.name);
        // The .tmp suffix is dropped from the name and the item is marked incomplete, but size and
        // modified time still come from the .tmp file itself.
        if (item.name == u"report.doc") {
            EXPECT_TRUE(item.incomplete);
            EXPECT_EQ(item.encrypted, 0);
            EXPECT_EQ(item.size, 3u);
            struct stat st {};
            ASSERT_EQ(::stat(partial.c_str(), &st), 0);
            // The expected time is built from the file's nanosecond mtime, so the drive must keep
            // sub-second precision.
            EXPECT_EQ(item.modifiedTime,
                      platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
        } else if (item.name == u"a.LOCK") {
            EXPECT_FALSE(item.incomplete);
            EXPECT_EQ(item.encrypted, 1);
        } else {
            EXPECT_EQ(item.name, u"plain.txt");
            EXPECT_FALSE(item.incomplete);
            EXPECT_EQ(item.encrypted, 0);
            EXPECT_EQ(item.size, 10u);
        }
    }

    // The item reads from the ".tmp" file, and deleting it deletes that file.
    HRESULT hr;
    EXPECT_EQ(ReadRange(u"/report.doc", 0, 3, hr), "abc");
    EXPECT_EQ(hr, S_OK);
    ITreeStoreRemote::Out call;
    ASSERT_EQ(Run(Drive().DeleteItem(File(u"/report.doc", true), call), call), S_OK);
    EXPECT_FALSE(Exists(partial));
}

TEST_F(ShellFolderTreeStoreRemoteTest, ListsAWindowOfTheItemOrder) {
    // Twelve files, f000000 to f000011, give a known order for the windows below.
    MakeFiles(desktop_ + "/twelve", 12);
    MakeFolder(desktop_ + "/twelve/sub");  // folders take no place in the item order

    const Listing listing = ListContainers(u"/twelve/");
    EXPECT_EQ(listing.itemCount, 12);
    // A window starting at 10 with room for 5 is cut at the end: only indices 10 and 11 exist, so
    // two names come back.
    const Items window = ListItems(u"/twelve/", 10, 5);
    ASSERT_EQ(window.result, S_OK);
    EXPECT_EQ(window.Names(), (std::vector<std::string>{"f000010", "f000011"}));
    EXPECT_EQ(ListItems(u"/twelve/", 3, 2).Names(),
              (std::vector<std::string>{"f000003", "f000004"}));
    EXPECT_EQ(ListItems(u"/twelve/", 0, 12).items.size(), 12u);
    // A start equal to the count, or a count of 0, yields an empty list.
    EXPECT_TRUE(ListItems(u"/twelve/", 12, 5).items.empty());
    EXPECT_TRUE(ListItems(u"/twelve/", 0, 0).items.empty());
}

TEST_F(ShellFolderTreeStoreRemoteTest, ItemsComeInNameOrderIgnoringCase) {
    // c.txt.tmp lists as c.txt, so there are two case-only ties, A.txt/a.txt and C.txt/c.txt.
    for (const char* name : {"b.txt", "c.txt.tmp", "a.txt", "C.txt", "A.txt"}) {
        Write(desktop_ + "/sorted/" + name);
    }
    const Items items = ListItems(u"/sorted/", 0, 10);
    ASSERT_EQ(items.result, S_OK);
    // Equal but for case, the bytes on disk decide, so the order never changes.
    EXPECT_EQ(items.Names(),
              (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "C.txt", "c.txt"}));
    // The last entry, c.txt, is the one that came from c.txt.tmp.
    EXPECT_TRUE(items.items.back().incomplete);
    // A one-item window at index 3 returns C.txt, so windows are cut from the same tie-broken
    // order as the full list.
    EXPECT_EQ(ListItems(u"/sorted/", 3, 1).Names(), (std::vector<std::string>{"C.txt"}));
}

// Aborts the listing of one folder from inside the drive, at the moment the worker maps
// the folder's path, so that the abort lands while the worker is running.
class AbortOnPathLogger : public Logger {
public:
    // The logger is set to trace level so the drive's Path: lines reach Write. call is held by
    // reference because it is filled only when the listing starts, which is after the logger is
    // attached.
    AbortOnPathLogger(std::string path, ITreeStoreRemote& drive, ITreeStoreRemote::Out& call)
        : Logger(LogLevel::Trace), marker_("Path: " + path), drive_(drive), call_(call) {}

    // Runs on whichever thread logs, hence the lock. Every line is kept so the test can search
    // them after the worker ends.
    void Write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        // The abort fires on every matching line once call holds a task; a match logged while call
        // is still empty does nothing.
        if (line.ends_with(marker_) && call_) drive_.Abort(call_.Get());
    }
    // Returns a copy, so the caller can scan it while other threads may still be logging.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    const std::string marker_;
    ITreeStoreRemote& drive_;
    ITreeStoreRemote::Out& call_;  // set before the worker can run
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Runs the abort test once for item listing and once for container listing.
class ListingAbortTest : public ShellFolderTreeStoreRemoteTest,
                         public ::testing::WithParamInterface<bool> {};

TEST_P(ListingAbortTest, AbortedListingOfALargeFolderStopsTheWorker) {
    const bool itemListing = GetParam();
    // 100000 files keep the worker inside the folder long enough for the abort to land mid-walk.
    MakeFiles(desktop_ + "/big", 100000);
    ITreeStoreRemote::Out call;
    auto logger = std::make_shared<AbortOnPathLogger>(desktop_ + "/big", Drive(), call);
    // Without the lower threshold, trace lines such as Path: would not reach the logger and no
    // abort would fire.
    LogMgr::Instance().SetThreshold(LogLevel::Trace);
    LogMgr::Instance().Attach(logger);
    // The item listing asks for the whole folder in one window, while the other kind counts items
    // as it lists containers.
    const HRESULT started = itemListing
                                ? Drive().ListSubItems(Folder(u"/big/"), 0, 100000, 1, call)
                                : Drive().ListSubContainersAndItemCount(Folder(u"/big/"), call);
    ASSERT_EQ(started, S_OK);
    // Wait returns once the call ends, which here is when the abort cancels it.
    ASSERT_TRUE(call->Wait(kWaitForever));
    drive_.reset();  // waits for the worker
    // Detaching only after the reset makes sure the worker's last lines, including its failure
    // line, were captured.
    LogMgr::Instance().Detach(logger);

    EXPECT_EQ(call->State(), AsyncState::Cancelled);
    EXPECT_EQ(call->Outcome(), E_ABORT);
    EXPECT_FALSE(call->HasPayload()) << "the worker dropped what it had built";
    // The worker itself ended with E_ABORT, and stopped within the folder rather than
    // listing it to the end and dropping the result there.
    const auto lines = logger->Lines();
    const bool failed = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Fail: Do ListSub") != std::string::npos &&
               line.ends_with("ret = 80004004");
    });
    EXPECT_TRUE(failed);
    // The debug line reports how many entries the worker had seen when it stopped.
    const auto stop = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("-DEBUG-") != std::string::npos &&
               line.find(" aborted after ") != std::string::npos;
    });
    ASSERT_NE(stop, lines.end());
    // rfind finds the last " after ", and +7 skips its seven characters; for a line ending
    // "aborted after 512", seen is 512.
    const long long seen = std::atoll(stop->c_str() + stop->rfind(" after ") + 7);
    // Fewer than all 100000 entries means the worker stopped inside the folder.
    EXPECT_LT(seen, 100000);
}

// Names the two runs Items and Containers after the parameter.
INSTANTIATE_TEST_SUITE_P(Kinds, ListingAbortTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Items" : "Containers"; });

// ---- folder and file commands ----

TEST_F(ShellFolderTreeStoreRemoteTest, CreatesFoldersOnTheDesktopAndBelow) {
    MakeFolder(home_ + "/sub");
    ContainerInfo folder;
    folder.name = u"新文件夹";
    ITreeStoreRemote::Out call;
    // Creating in / makes the folder on the desktop, and the payload carries the new container
    // with its store path.
    ASSERT_EQ(Run(Drive().CreateContainer(Folder(u"/"), folder, call), call), S_OK);
    auto created = call->TakePayload<CreatedContainer>();
    ASSERT_TRUE(created && created->container);
    EXPECT_EQ(created->container->info.path, u"/新文件夹/");
    EXPECT_EQ(created->container->info.name, u"新文件夹");
    EXPECT_TRUE(fs::is_directory(desktop_ + "/新文件夹"));

    folder.name = u"inner";
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/主文件夹/sub/"), folder, call), call), S_OK);
    EXPECT_TRUE(fs::is_directory(home_ + "/sub/inner"));
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/主文件夹/sub/"), folder, call), call), S_OK)
        << "an existing folder is fine";

    Write(desktop_ + "/taken");
    folder.name = u"taken";
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/"), folder, call), call), E_FAIL)
        << "a file of that name is no folder";
    folder.name = u"x";
    // A missing parent ends as E_FAIL rather than not found, and the computer node refuses new
    // folders as invalid.
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/missing/"), folder, call), call), E_FAIL);
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/计算机/"), folder, call), call), E_INVALIDARG);
}

TEST_F(ShellFolderTreeStoreRemoteTest, NamesMustBeOnePlainSegment) {
    MakeFolder(desktop_ + "/dir/a");
    Write(desktop_ + "/file.txt", "f");
    // Each name is empty, a dot segment, or holds a slash or a NUL. The last is built with an
    // explicit length of 3, because the literal alone would stop at the NUL.
    const std::u16string names[] = {u"", u".", u"..", u"a/b", u"../up", std::u16string(u"a\0b", 3)};
    for (const auto& name : names) {
        ITreeStoreRemote::Out call;
        ContainerInfo folder;
        folder.name = name;
        EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/dir/"), folder, call), call), E_INVALIDARG);
        EXPECT_EQ(Run(Drive().RenameContainer(Folder(u"/dir/a/"), name, call), call), E_INVALIDARG);
        EXPECT_EQ(Run(Drive().RenameItem(File(u"/file.txt"), name, call), call), E_INVALIDARG);
        ItemInfo item;
        item.name = name;
        EXPECT_EQ(Run(Drive().CreateItem(Folder(u"/dir/"), item, 0, call), call), E_INVALIDARG);
    }
    // Nothing was made or renamed: dir still holds only a, and file.txt is unchanged.
    EXPECT_TRUE(fs::is_directory(desktop_ + "/dir/a"));
    EXPECT_EQ(Read(desktop_ + "/file.txt"), "f");
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop_ + "/dir"), fs::directory_iterator()),
              1);
}

TEST_F(ShellFolderTreeStoreRemoteTest, RenamesNeverReplaceWhatIsThere) {
    MakeFolder(desktop_ + "/one");
    MakeFolder(desktop_ + "/two");
    Write(desktop_ + "/a.txt", "a");
    Write(desktop_ + "/b.txt", "b");
    ITreeStoreRemote::Out call;
    // Renaming a folder onto an existing folder gives E_FAIL, and a file onto an existing file
    // gives E_FILE_EXISTS; both leave the target untouched.
    EXPECT_EQ(Run(Drive().RenameContainer(Folder(u"/one/"), u"two", call), call), E_FAIL);
    EXPECT_EQ(Run(Drive().RenameItem(File(u"/a.txt"), u"b.txt", call), call), E_FILE_EXISTS);
    EXPECT_EQ(Read(desktop_ + "/b.txt"), "b");
    EXPECT_TRUE(fs::is_directory(desktop_ + "/one"));

    EXPECT_EQ(Run(Drive().RenameContainer(Folder(u"/one/"), u"三", call), call), S_OK);
    EXPECT_TRUE(fs::is_directory(desktop_ + "/三"));
    EXPECT_EQ(Run(Drive().RenameItem(File(u"/a.txt"), u"c.txt", call), call), S_OK);
    EXPECT_EQ(Read(desktop_ + "/c.txt"), "a");
    // A missing source file also reports E_FILE_EXISTS.
    EXPECT_EQ(Run(Drive().RenameItem(File(u"/gone.txt"), u"d.txt", call), call), E_FILE_EXISTS);
    EXPECT_EQ(Run(Drive().RenameContainer(Folder(u"/计算机/"), u"x", call), call), E_INVALIDARG);
}

TEST_F(ShellFolderTreeStoreRemoteTest, DeletesFoldersWithoutFollowingLinks) {
    // outside lies beside the desktop under base_, and the tree reaches it only through the
    // symlink.
    const std::string outside = Write(base_ + "/outside/keep.txt", "keep");
    Write(desktop_ + "/tree/a/b.txt");
    fs::create_directory_symlink(base_ + "/outside", desktop_ + "/tree/a/link");
    ITreeStoreRemote::Out call;
    ASSERT_EQ(Run(Drive().DeleteContainer(Folder(u"/tree/"), call), call), S_OK);
    EXPECT_EQ(call->PayloadCode(), 0);
    EXPECT_FALSE(Exists(desktop_ + "/tree"));
    // keep.txt surviving shows the delete removed the link itself and not what it points to.
    EXPECT_EQ(Read(outside), "keep");

    // Deleting the now-missing folder reports E_ACCESSDENIED, whereas DeleteItem treats a missing
    // file as done.
    EXPECT_EQ(Run(Drive().DeleteContainer(Folder(u"/tree/"), call), call), E_ACCESSDENIED);
    // The desktop root, its doubled-slash form, the computer node and an unknown drive have no
    // deletable folder behind them.
    for (const std::u16string path : {u"/", u"//", u"/计算机/", u"/计算机/nosuchdrive/"}) {
        EXPECT_EQ(Run(Drive().DeleteContainer(Folder(path), call), call), E_INVALIDARG) << N(path);
    }
    EXPECT_TRUE(fs::is_directory(desktop_));
}

TEST_F(ShellFolderTreeStoreRemoteTest, DeletesFiles) {
    const std::string file = Write(desktop_ + "/f.txt");
    MakeFolder(desktop_ + "/folder");
    ITreeStoreRemote::Out call;
    EXPECT_EQ(Run(Drive().DeleteItem(File(u"/f.txt"), call), call), S_OK);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Run(Drive().DeleteItem(File(u"/f.txt"), call), call), S_OK) << "already gone";
    // A folder named as a file is refused.
    EXPECT_EQ(Run(Drive().DeleteItem(File(u"/folder"), call), call), E_ACCESSDENIED);
    EXPECT_EQ(Run(Drive().DeleteItem(File(u"/"), call), call), E_INVALIDARG);
}

TEST_F(ShellFolderTreeStoreRemoteTest, CreateItemMakesOnlyTheRecord) {
    ItemInfo item;
    item.name = u"new.bin";
    item.size = 42;
    ITreeStoreRemote::Out call;
    // CreateItem only returns the record: the path joins parent and name and the size comes from
    // the input. Nothing appears on disk, not even the missing parent sub.
    ASSERT_EQ(Run(Drive().CreateItem(Folder(u"/sub/"), item, 1, call), call), S_OK);
    auto created = call->TakePayload<CreatedItem>();
    ASSERT_TRUE(created && created->item);
    EXPECT_EQ(created->item->info.path, u"/sub/new.bin");
    EXPECT_EQ(created->item->info.size, 42u);
    EXPECT_FALSE(Exists(desktop_ + "/sub"));
}

TEST_F(ShellFolderTreeStoreRemoteTest, TransfersWaitForTheLoginAndMovesAreNotImplemented) {
    Write(desktop_ + "/a", "x");
    ItemInfo item = File(u"/a");
    item.size = 1;
    item.parts = {{0, 1}};
    ITreeStoreRemote::Out call;
    // Open, write and complete all end as E_UNEXPECTED before any login, while moving a folder is
    // refused as not implemented.
    EXPECT_EQ(Run(Drive().OpenItem(item, 0, call), call), E_UNEXPECTED);
    EXPECT_EQ(Run(Drive().WriteItem(item, u"a/1/0", 0, 0, call), call), E_UNEXPECTED);
    item.incomplete = true;
    EXPECT_EQ(Run(Drive().CompleteItem(item, 0, call), call), E_UNEXPECTED);
    EXPECT_EQ(
        Run(Drive().MoveContainer(Folder(u"/a/"), Folder(u"/"), Folder(u"/b/"), 0, call), call),
        E_NOTIMPL);
}

// ---- reading ----

TEST_F(ShellFolderTreeStoreRemoteTest, ReadsExactRanges) {
    Write(desktop_ + "/data.bin", "0123456789");
    HRESULT hr;
    // Bytes 2 to 6 of "0123456789" are "23456".
    EXPECT_EQ(ReadRange(u"/data.bin", 2, 5, hr), "23456");
    EXPECT_EQ(hr, S_OK);
    // A zero-length read at the end of the file succeeds with an empty buffer rather than no
    // buffer, which ReadRange would show as "(none)".
    EXPECT_EQ(ReadRange(u"/data.bin", 10, 0, hr), "");
    EXPECT_EQ(hr, S_OK);
    // Five bytes from offset 8 reach only two, and a short read is an error rather than a partial
    // result.
    ReadRange(u"/data.bin", 8, 5, hr);
    EXPECT_EQ(hr, E_UNEXPECTED) << "short read";
    // The offset is 4294967298; with only its low 32 bits it would read "23456" and succeed.
    ReadRange(u"/data.bin", (1ULL << 32) + 2, 5, hr);
    EXPECT_EQ(hr, E_UNEXPECTED) << "the offset's high half counts";
    // A negative count is invalid, and a container path cannot be read.
    ReadRange(u"/data.bin", 0, -1, hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    ReadRange(u"/计算机/", 0, 1, hr);
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(ShellFolderTreeStoreRemoteTest, FilesThatVanishOrCannotBeReadAreReported) {
    const std::string file = Write(desktop_ + "/soon-gone.txt", "x");
    // The path is captured from a listing before the file is removed, as a client would hold it.
    const Items items = ListItems(u"/", 0, 10);
    ASSERT_EQ(items.items.size(), 1u);
    fs::remove(file);
    HRESULT hr;
    ReadRange(items.items[0].path, 0, 1, hr);
    EXPECT_EQ(hr, E_FILE_NOT_FOUND);

    ASSERT_EQ(::mkfifo((desktop_ + "/pipe").c_str(), 0600), 0);
    ReadRange(u"/pipe", 0, 1, hr);
    EXPECT_EQ(hr, E_FILE_NOT_FOUND) << "a pipe is no file to read, and must not block";
}

// ---- bad input ----

TEST_F(ShellFolderTreeStoreRemoteTest, NamesThatAreNotUtf8AreShownLossily) {
    // \xff and \xfe are never valid UTF-8 and each becomes one U+FFFD; \xc3 starts a sequence that
    // "(" cannot continue, so it becomes one U+FFFD and "(" is kept.
    Write(desktop_ + "/bad\xff\xfe.txt");
    MakeFolder(desktop_ + "/dir\xc3(");
    const Listing root = ListContainers(u"/");
    ASSERT_EQ(root.result, S_OK);
    EXPECT_EQ(root.containers.back().name, u"dir\uFFFD(");
    const Items items = ListItems(u"/", 0, 10);
    ASSERT_EQ(items.items.size(), 1u);
    EXPECT_EQ(items.items[0].name, u"bad\uFFFD\uFFFD.txt");
}

TEST_F(ShellFolderTreeStoreRemoteTest, MissingAndUnreadableFoldersFail) {
    // A missing folder and a path that names a file both report E_FILE_NOT_FOUND.
    EXPECT_EQ(ListContainers(u"/missing/").result, E_FILE_NOT_FOUND);
    EXPECT_EQ(ListItems(u"/missing/", 0, 5).result, E_FILE_NOT_FOUND);
    Write(desktop_ + "/file.txt");
    EXPECT_EQ(ListContainers(u"/file.txt/").result, E_FILE_NOT_FOUND);
}

// Root passes every permission check, so as root the drive runs on a pool thread whose
// file-system identity is an ordinary user's (setfsuid changes only the calling thread).
TEST_F(ShellFolderTreeStoreRemoteTest, WhatTheUserMayNotTouchIsAccessDenied) {
    // base_ must be searchable by others, or the unprivileged identity could not reach the desktop
    // at all.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    Write(desktop_ + "/secret.txt", "s");
    // secret.txt and locked get no permissions, while readonly lets others list but not write, so
    // nothing inside it can be deleted, renamed or added.
    fs::permissions(desktop_ + "/secret.txt", fs::perms::none);
    MakeFolder(desktop_ + "/locked");
    fs::permissions(desktop_ + "/locked", fs::perms::none);
    Write(desktop_ + "/readonly/kept.txt", "k");
    MakeFolder(desktop_ + "/readonly/tree");
    fs::permissions(desktop_ + "/readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::others_read | fs::perms::others_exec);

    platform::ThreadPool unprivileged(1);
    // Only root needs the switch, because an ordinary user already fails these checks. The Event
    // holds the test until the pool's one thread has changed identity.
    if (::geteuid() == 0) {
        platform::Event ready(true, false);
        unprivileged.Submit([&] {
            ::setfsgid(65534);
            ::setfsuid(65534);
            ready.Set();
        });
        ASSERT_TRUE(ready.Wait(platform::kInfinite));
    }
    // The drive is rebuilt on that one-thread pool, so its file work runs under the switched
    // identity.
    drive_ = std::make_unique<ShellFolderTreeStoreRemote>(false, BuildCache(), unprivileged);

    EXPECT_EQ(ListContainers(u"/locked/").result, E_ACCESSDENIED);
    EXPECT_EQ(ListItems(u"/locked/", 0, 5).result, E_ACCESSDENIED);
    HRESULT hr;
    ReadRange(u"/secret.txt", 0, 1, hr);
    EXPECT_EQ(hr, E_ACCESSDENIED);
    ITreeStoreRemote::Out call;
    EXPECT_EQ(Run(Drive().DeleteItem(File(u"/readonly/kept.txt"), call), call), E_ACCESSDENIED);
    EXPECT_EQ(Run(Drive().DeleteContainer(Folder(u"/readonly/tree/"), call), call), E_ACCESSDENIED);
    // In the read-only folder a rename reports E_FILE_EXISTS and a folder create E_FAIL, the same
    // codes these commands use above.
    EXPECT_EQ(Run(Drive().RenameItem(File(u"/readonly/kept.txt"), u"k2", call), call),
              E_FILE_EXISTS);
    ContainerInfo folder;
    folder.name = u"new";
    EXPECT_EQ(Run(Drive().CreateContainer(Folder(u"/readonly/"), folder, call), call), E_FAIL);
    // Drops the drive before the on-disk checks and before the local pool goes out of scope.
    drive_.reset();

    EXPECT_EQ(Read(desktop_ + "/readonly/kept.txt"), "k");
    EXPECT_TRUE(fs::is_directory(desktop_ + "/readonly/tree"));
    // Restores owner access so the two folders can be removed afterwards.
    fs::permissions(desktop_ + "/locked", fs::perms::owner_all);
    fs::permissions(desktop_ + "/readonly", fs::perms::owner_all);
}

TEST_F(ShellFolderTreeStoreRemoteTest, FolderRemovedWhileListedEndsCleanly) {
    // 3000 files give the remover time to delete the folder while the listing runs, and each round
    // rebuilds the folder if the previous one removed it.
    MakeFiles(desktop_ + "/doomed", 3000);
    for (int round = 0; round < 3; ++round) {
        if (!Exists(desktop_ + "/doomed")) MakeFiles(desktop_ + "/doomed", 3000);
        ITreeStoreRemote::Out call;
        ASSERT_EQ(Drive().ListSubItems(Folder(u"/doomed/"), 0, 3000, 1, call), S_OK);
        std::thread remover([&] { fs::remove_all(desktop_ + "/doomed"); });
        const HRESULT hr = Finish(call);
        remover.join();
        // Either the listing finished first or it saw the folder go; any other code fails, printed
        // in hex.
        EXPECT_TRUE(hr == S_OK || hr == E_FILE_NOT_FOUND) << std::hex << hr;
        if (hr == S_OK) {
            auto listing = call->TakePayload<ItemListing>();
            ASSERT_TRUE(listing);
            // A finished listing may hold fewer than 3000 items if files vanished mid-walk.
            EXPECT_LE(listing->items.size(), 3000u);
        }
    }
}

// ---- through the tree ----

TEST_F(ShellFolderTreeStoreRemoteTest, TreeStoreListsAndSortsAFolder) {
    Write(desktop_ + "/docs/b.txt", "bb");
    Write(desktop_ + "/docs/A.txt", "a");
    Write(desktop_ + "/docs/c.txt", "ccc");
    // Called for its effect of making sure drive_ is built before it is moved into the tree.
    Drive();
    TreeStore tree(std::move(drive_), 1);
    const ContainerInfo root = tree.GetRootInfo();
    ASSERT_EQ(tree.GetChildCounts(root, false).result, S_OK);
    ContainerInfo docs;
    ASSERT_TRUE(tree.GetContainerInfo(u"/docs/", docs));
    const TreeStore::ChildCounts counts = tree.GetChildCounts(docs, false);
    ASSERT_EQ(counts.result, S_OK);
    ASSERT_EQ(counts.items, 3);
    ASSERT_EQ(tree.LoadAndSortItems(docs, counts.items, false), S_OK);
    std::vector<std::string> names;
    // In child indices the items follow the containers, so item i sits at counts.containers + i.
    for (int32_t i = 0; i < counts.items; ++i) {
        const TreeStore::ChildInfo child =
            tree.GetChildInfo(docs, counts.containers + i, false, false);
        ASSERT_EQ(child.result, S_OK);
        names.push_back(N(static_cast<const ItemInfo&>(*child.info).name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
}

}  // namespace
}  // namespace harbolinth
