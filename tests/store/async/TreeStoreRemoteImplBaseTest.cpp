/*
 * Runs the queued call machinery of a remote tree store through QueuedDrive. In that subclass, a
 * container listing blocks until its release event or the call's completion event fires, an item
 * listing yields at most three generated items, and every other operation returns E_NOTIMPL. The
 * tests check the outcome of each path: an aborted pending call, an unimplemented call, a pool
 * that refuses work, the text describing call records, and a TreeStore listing the drive end to
 * end. LogCapture attaches a RecordingLogger to the process LogMgr for its own lifetime, so the
 * log checks see only lines written while it exists.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "infra/log/LogMgr.h"
#include "platform/EventWait.h"
#include "store/ContainerListing.h"
#include "store/ItemListing.h"
#include "store/TreeStore.h"
#include "store/async/TreeStoreRemoteImplBase.h"

namespace harbolinth {
namespace {

// Keeps every line at Trace level and above in memory. The mutex is needed because Write can run
// on pool threads while the test calls Lines, and Lines hands back a copy so the caller can read
// it without holding the lock.
class RecordingLogger : public Logger {
public:
    RecordingLogger() : Logger(LogLevel::Trace) {}
    void Write(std::string_view line) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Attaches a recording sink to the process log manager for one test.
class LogCapture {
public:
    LogCapture() { LogMgr::Instance().Attach(sink); }
    ~LogCapture() { LogMgr::Instance().Detach(sink); }
    // The default member initializer runs before the constructor body, so Attach always receives a
    // live sink.
    std::shared_ptr<RecordingLogger> sink = std::make_shared<RecordingLogger>();
};

// Lists a folder of three items; a listing can be held back until released, and it
// watches its call the way a long listing must.
class QueuedDrive : public TreeStoreRemoteImplBase {
public:
    explicit QueuedDrive(platform::ThreadPool& pool = platform::ThreadPool::Default())
        : TreeStoreRemoteImplBase("QueuedDrive", pool) {}
    // Setting release first lets a listing held back in DoListSubContainersAndItemCount return;
    // without it WaitForQueuedCalls would hang. Waiting here, in the derived destructor, means no
    // worker still touches release or listingStarted when those members are destroyed.
    ~QueuedDrive() override {
        release.Set();
        WaitForQueuedCalls();
    }

    // Tests Reset release to hold a listing back, and the destructor sets it again.
    platform::Event release{true, true};
    platform::Event listingStarted{true, false};

protected:
    HRESULT DoListSubContainersAndItemCount(const ContainerInfo&, AsyncResult* call) override {
        listingStarted.Set();
        // Waking on the call's completion event as well lets Abort end the wait without release
        // ever being set.
        platform::WaitAny({&release, &call->CompletionEvent()}, platform::kInfinite);
        auto listing = std::make_unique<ContainerListing>();
        listing->itemCount = 3;
        // After Abort IsPending is false, and leaving without SetPayload is what makes TakePayload
        // return null in the abort test.
        if (!call->IsPending()) return E_ABORT;  // overtaken: the listing is dropped here
        call->SetPayload(std::move(listing));
        return S_OK;
    }
    HRESULT DoListSubItems(const ContainerInfo& c, int32_t start, int32_t count, int32_t,
                           AsyncResult* call) override {
        auto listing = std::make_unique<ItemListing>();
        // Names are item0 to item2, and each path is the container path plus the name. For
        // example, start 2 with count 5 gives only "/item2" under "/", and start 31 gives an empty
        // listing.
        for (int32_t i = start; i < start + count && i < 3; ++i) {
            auto item = std::make_unique<Item>();
            item->info.name = u"item" + std::u16string(1, char16_t(u'0' + i));
            item->info.path = c.path + item->info.name;
            listing->items.push_back(std::move(item));
        }
        call->SetPayload(std::move(listing));
        return S_OK;
    }
    // Each of these operations fails the same way, which the base turns into a failed call and a
    // warning (see UnimplementedCallFailsWithOneWarning).
    HRESULT DoCreateContainer(const ContainerInfo&, const ContainerInfo&, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoDeleteContainer(const ContainerInfo&, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoRenameContainer(const ContainerInfo&, const std::u16string&, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoMoveContainer(const ContainerInfo&, const ContainerInfo&, const ContainerInfo&, int32_t,
                            AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoCreateItem(const ContainerInfo&, const ItemInfo&, int32_t, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoOpenItem(const ItemInfo&, int32_t, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoDeleteItem(const ItemInfo&, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoRenameItem(const ItemInfo&, const std::u16string&, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoCompleteItem(const ItemInfo&, int32_t, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoReadItem(const ItemInfo&, uint32_t, uint32_t, int32_t, AsyncResult*) override { return E_NOTIMPL; }
    HRESULT DoWriteItem(const ItemInfo&, std::u16string, uint32_t, uint32_t, int32_t, AsyncResult*) override {
        return E_NOTIMPL;
    }
    HRESULT DoMoveItem(const ItemInfo&, AsyncResult*) override { return E_NOTIMPL; }
};

ContainerInfo Root() {
    ContainerInfo root;
    root.path = u"/";
    return root;
}

// Release is reset, so the listing stays blocked and the call is still pending when Abort runs.
// Wait(0) succeeding shows that Abort itself completed the call as Cancelled with E_ABORT.
TEST(TreeStoreRemoteImplBaseTest, AbortedListingEndsCancelledWithoutPayload) {
    QueuedDrive drive;
    drive.release.Reset();
    ITreeStoreRemote::Out call;
    ASSERT_EQ(drive.ListSubContainersAndItemCount(Root(), call), S_OK);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->State(), AsyncState::Pending) << "the caller never blocks";
    drive.Abort(call.Get());
    ASSERT_TRUE(call->Wait(0));
    EXPECT_EQ(call->State(), AsyncState::Cancelled);
    EXPECT_EQ(call->Outcome(), E_ABORT);
    EXPECT_EQ(call->TakePayload<ContainerListing>(), nullptr);
}

TEST(TreeStoreRemoteImplBaseTest, UnimplementedCallFailsWithOneWarning) {
    LogCapture capture;
    {
        // The drive lives in an inner scope so its destructor waits out the queued call before the
        // log is read; otherwise the warning could still be unwritten.
        QueuedDrive drive;
        ItemInfo item;
        item.path = u"/f";
        ITreeStoreRemote::Out call;
        ASSERT_EQ(drive.DeleteItem(item, call), S_OK);
        ASSERT_TRUE(call->Wait(10000));
        EXPECT_EQ(call->State(), AsyncState::Failed);
        EXPECT_EQ(call->Result(), E_NOTIMPL);
    }
    int warnings = 0;
    for (const auto& line : capture.sink->Lines()) {
        // Only warning lines are counted. Each must end with the padded drive name, the call
        // description and the return code as eight hex digits.
        if (line.find("-WARN -") == std::string::npos) continue;
        ++warnings;
        EXPECT_TRUE(line.ends_with("-         QueuedDrive-Fail: Do DeleteItem(/f), ret = 80004001")) << line;
    }
    EXPECT_EQ(warnings, 1);
}

TEST(TreeStoreRemoteImplBaseTest, RefusedQueueingReturnsTheErrorAndHandsOutNothing) {
    LogCapture capture;
    // A one-thread pool shut down before use, so queueing the call is refused and the start call
    // returns ESHUTDOWN converted to a negative HRESULT.
    platform::ThreadPool closed(1);
    closed.Shutdown();
    QueuedDrive drive(closed);
    ITreeStoreRemote::Out call;
    const HRESULT hr = drive.ListSubItems(Root(), 31, 5, 1, call);
    EXPECT_EQ(hr, HResultFromSystemError(ESHUTDOWN));
    EXPECT_LT(hr, 0);
    // Nothing is handed out, so the caller has no call object to wait on.
    EXPECT_FALSE(call);
    const auto lines = capture.sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-ERROR-"), std::string::npos);
    // The prefix plus eight hex digits is far below 96 bytes. The error text prints the same
    // HRESULT as an unsigned value in %08X form.
    char expected[96];
    std::snprintf(expected, sizeof expected, "QueueUserWorkItem Failed: ListSubItems(/: 31-), LastError = %08X",
                  static_cast<unsigned>(hr));
    EXPECT_TRUE(lines[0].ends_with(expected)) << lines[0];
}

// Shows each record's Describe format: ListSubItems gives container path and start followed by
// "-", MoveContainer gives "folder: old->new", OpenItem with forWrite 1 gives "Write", RenameItem
// gives "item->newName", and WriteItem gives an empty string. AsyncCallName(14) also gives an
// empty string.
TEST(TreeStoreRemoteImplBaseTest, DescriptionsOfCallRecords) {
    ContainerInfo folder;
    folder.path = u"/a/";
    ItemInfo item;
    item.path = u"/a/f.txt";

    TreeStoreRemote_AsyncCallParameters_ListSubItems list(nullptr, AsyncCallKind::ListSubItems);
    list.container = Root();
    list.start = 31;
    TreeStoreRemote_AsyncCallParameters_MoveContainer move(nullptr, AsyncCallKind::MoveContainer);
    move.folder = folder;
    move.oldParent = Root();
    move.newParent.path = u"/b/";
    TreeStoreRemote_AsyncCallParameters_OpenItem open(nullptr, AsyncCallKind::OpenItem);
    open.item = item;
    open.forWrite = 1;
    TreeStoreRemote_AsyncCallParameters_RenameItem rename(nullptr, AsyncCallKind::RenameItem);
    rename.item = item;
    rename.newName = u"g.txt";
    TreeStoreRemote_AsyncCallParameters_WriteItem write(nullptr, AsyncCallKind::WriteItem);
    write.item = item;

    const std::pair<const TreeStoreRemote_AsyncCallParameters*, std::u16string> cases[] = {
        {&list, u"ListSubItems(/: 31-)"},
        {&move, u"MoveContainer(/a/: /->/b/)"},
        {&open, u"OpenItem(/a/f.txt: Write)"},
        {&rename, u"RenameItem(/a/f.txt->g.txt)"},
        {&write, u""},
    };
    for (const auto& [record, text] : cases) EXPECT_EQ(record->Describe(), text);
    EXPECT_EQ(AsyncCallName(10), u"MoveItem");
    EXPECT_EQ(AsyncCallName(14), u"");
}

TEST(TreeStoreRemoteImplBaseTest, TreeStoreListsAQueuedDriveEndToEnd) {
    // GetChildCounts reports the three items of the listing, index 2 is the third generated item
    // "item2", and afterwards all items of "/" count as loaded.
    TreeStore store(std::make_unique<QueuedDrive>(), 1);
    const auto counts = store.GetChildCounts(Root(), false);
    EXPECT_EQ(counts.result, S_OK);
    EXPECT_EQ(counts.items, 3);
    auto child = store.GetChildInfo(Root(), 2, false, false);
    ASSERT_EQ(child.result, S_OK);
    EXPECT_EQ(static_cast<ItemInfo&>(*child.info).name, u"item2");
    EXPECT_TRUE(store.AreAllItemsLoaded(u"/"));
}

}  // namespace
}  // namespace harbolinth
