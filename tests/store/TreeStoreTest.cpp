/*
 * Tests TreeStore, a cache of a folder tree filled from an ITreeStoreRemote drive. ScriptedDrive
 * answers each call with an already completed AsyncResult built from an in-memory folder map and
 * records the item windows asked for, so tests can check both what is cached and which fetches
 * were made. Folder paths end in a slash and item paths do not. A folder's child indexes cover its
 * sub-folders first, then its items. GetChildCounts lists a folder before its children can be
 * read.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "store/ContainerListing.h"
#include "store/CreatedContainer.h"
#include "store/CreatedItem.h"
#include "store/ItemListing.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"

namespace harbolinth {
namespace {

// One recorded ListSubItems call; the defaulted == lets whole call lists be compared at once.
struct ListCall {
    std::u16string path;
    int32_t start;
    int32_t count;
    int32_t order;
    bool operator==(const ListCall&) const = default;
};

// A drive that answers from an in-memory model before returning (as the mailbox drive
// does) and records the listing calls it gets.
class ScriptedDrive : public ITreeStoreRemote {
public:
    struct Folder {
        std::vector<std::u16string> containers;
        std::vector<ItemInfo> items;
    };

    // Keyed by folder path with its trailing slash. operator[] adds an empty folder for an unknown
    // path, so the drive lists an unknown folder as empty instead of failing.
    std::map<std::u16string, Folder> folders;
    std::vector<ListCall> itemCalls;
    int containerCalls = 0;
    HRESULT nextFailure = S_OK;  // makes the next changing call fail with this code

    // The item path is the folder path plus the name, since the folder path already ends in a
    // slash.
    void AddItem(const std::u16string& folder, const std::u16string& name, uint64_t size = 0) {
        ItemInfo item;
        item.name = name;
        item.path = folder + name;
        item.size = size;
        folders[folder].items.push_back(item);
    }

    // Every record here is already completed, and Abort on a completed record changes nothing.
    void Abort(AsyncResult* call) override { call->Abort(); }

    // Returns the sub-folders as Container objects with slash-terminated paths, plus only the
    // number of items; the items themselves come later through ListSubItems.
    HRESULT ListSubContainersAndItemCount(const ContainerInfo& c, Out& out) override {
        ++containerCalls;
        auto listing = std::make_unique<ContainerListing>();
        const Folder& folder = folders[c.path];
        for (const auto& name : folder.containers) {
            ContainerInfo info;
            info.name = name;
            info.path = c.path + name + u"/";
            listing->containers.push_back(std::make_unique<Container>(info));
        }
        listing->itemCount = static_cast<int32_t>(folder.items.size());
        return Finish(std::move(listing), S_OK, out);
    }

    HRESULT ListSubItems(const ContainerInfo& c, int32_t start, int32_t count, int32_t order,
                         Out& out) override {
        itemCalls.push_back({c.path, start, count, order});
        auto listing = std::make_unique<ItemListing>();
        // A copy is sorted with the same ItemLess the store uses, so a start and count name the
        // same rows on both sides. An order that IsSortOrder rejects leaves insertion order.
        std::vector<ItemInfo> items = folders[c.path].items;
        if (IsSortOrder(order)) {
            std::stable_sort(items.begin(), items.end(),
                             [order](const ItemInfo& a, const ItemInfo& b) { return ItemLess(order, a, b); });
        }
        // The loop stops at the window end or shortBy rows before the real end. For example, with
        // 3 items, shortBy 1 and a window of 0 and 3, only rows 0 and 1 are delivered.
        for (int32_t i = start; i < start + count && i < static_cast<int32_t>(items.size()) - shortBy; ++i) {
            listing->items.push_back(std::make_unique<Item>(items[i]));
        }
        return Finish(std::move(listing), S_OK, out);
    }

    // Fails once with nextFailure if one is set; otherwise echoes the folder back with its path
    // built under parent.
    HRESULT CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder, Out& out) override {
        if (Failed(nextFailure)) return FailNext(out);
        auto created = std::make_unique<CreatedContainer>();
        ContainerInfo info = folder;
        info.path = parent.path + folder.name + u"/";
        created->container = std::make_unique<Container>(info);
        return Finish(std::move(created), S_OK, out);
    }
    // These calls carry only a payload code of 0, and fail through nextFailure like
    // CreateContainer and CreateItem.
    HRESULT DeleteContainer(const ContainerInfo&, Out& out) override { return Code(out); }
    HRESULT RenameContainer(const ContainerInfo&, const std::u16string&, Out& out) override {
        return Code(out);
    }
    HRESULT MoveContainer(const ContainerInfo&, const ContainerInfo&, const ContainerInfo&, int32_t,
                          Out& out) override {
        return Code(out);
    }
    HRESULT DeleteItem(const ItemInfo&, Out& out) override { return Code(out); }
    HRESULT RenameItem(const ItemInfo&, const std::u16string&, Out& out) override { return Code(out); }
    HRESULT CreateItem(const ContainerInfo& parent, const ItemInfo& item, int32_t, Out& out) override {
        if (Failed(nextFailure)) return FailNext(out);
        auto created = std::make_unique<CreatedItem>();
        ItemInfo info = item;
        info.path = parent.path + item.name;
        created->item = std::make_unique<Item>(info);
        return Finish(std::move(created), S_OK, out);
    }
    // Not used in these tests: returns an error at once and leaves out untouched.
    HRESULT OpenItem(const ItemInfo&, int32_t, Out&) override { return E_NOTIMPL; }
    HRESULT ReadItem(const ItemInfo&, uint64_t, int32_t, Out&) override { return E_NOTIMPL; }
    HRESULT WriteItem(const ItemInfo&, const std::u16string&, int64_t, int32_t, Out&) override {
        return E_NOTIMPL;
    }
    HRESULT CompleteItem(const ItemInfo&, int32_t, Out& out) override { return Code(out); }

    int32_t shortBy = 0;  // deliver this many fewer items than exist

private:
    // Wraps the payload in a record that is already completed, so the store never waits. The
    // method itself always returns S_OK, and any error travels in the record.
    HRESULT Finish(std::unique_ptr<Payload> payload, HRESULT hr, Out& out) {
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->SetPayload(std::move(payload));
        out->Complete(hr);
        return S_OK;
    }
    HRESULT Code(Out& out) {
        if (Failed(nextFailure)) return FailNext(out);
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->SetPayloadCode(0);
        out->Complete(S_OK);
        return S_OK;
    }
    // Completes with the pending failure and resets nextFailure to S_OK in the same step, so
    // exactly one call fails.
    HRESULT FailNext(Out& out) {
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->Complete(std::exchange(nextFailure, S_OK));
        return S_OK;
    }
};

// Builds a ContainerInfo from a slash-terminated folder path, naming it by the text between the
// last two slashes. For "/a/x/", end is 4, the slash found before index 3 is at 2, and the name is
// "x". The root "/" gets an empty name.
ContainerInfo At(const std::u16string& path) {
    ContainerInfo info;
    info.path = path;
    const size_t end = path.size() - 1;
    const size_t slash = path.rfind(u'/', end - 1);
    info.name = path.size() > 1 ? path.substr(slash + 1, end - slash - 1) : u"";
    return info;
}

class TreeStoreTest : public ::testing::Test {
protected:
    // Keeps a raw pointer to the drive before ownership moves into the store, so tests can script
    // the drive and inspect its calls; the store starts sorted by title.
    TreeStoreTest() {
        auto owned = std::make_unique<ScriptedDrive>();
        drive = owned.get();
        setUpDrive(*drive);
        store = std::make_unique<TreeStore>(std::move(owned), kSortTitle);
    }
    virtual void setUpDrive(ScriptedDrive&) {}

    std::u16string NameAt(const std::u16string& path, int32_t index) {
        auto child = store->GetChildInfo(At(path), index, false, false);
        if (Failed(child.result) || !child.info) return u"<none>";
        if (child.info->Kind() == ObjectKind::Item) return static_cast<ItemInfo&>(*child.info).name;
        return static_cast<ContainerInfo&>(*child.info).name;
    }

    ScriptedDrive* drive = nullptr;
    std::unique_ptr<TreeStore> store;
};

// Five items in a fresh folder: the first read fetches all five in one call starting at 0, after
// which every item is loaded.
TEST_F(TreeStoreTest, RootListingThenOneFetchOfAllFiveItems) {
    for (auto name : {u"e", u"d", u"c", u"b", u"a"}) drive->AddItem(u"/", name);
    const auto counts = store->GetChildCounts(At(u"/"), false);
    EXPECT_EQ(counts.result, S_OK);
    EXPECT_EQ(counts.containers, 0);
    EXPECT_EQ(counts.items, 5);
    EXPECT_EQ(NameAt(u"/", 2), u"c");
    EXPECT_EQ(drive->itemCalls, (std::vector<ListCall>{{u"/", 0, 5, kSortTitle}}));
    EXPECT_TRUE(store->AreAllItemsLoaded(u"/"));
}

// Each case uses a folder of 100 items, named in sorted order, and the store fetches 31 rows
// around the one asked for. The window is clamped to the folder: item 99 gives 69 to 99. Loaded
// rows move it aside: with 61 to 90 loaded, item 45 gives 15 to 45, ending at the requested row.
TEST_F(TreeStoreTest, FetchWindowAroundTheRequestedRow) {
    struct Case {
        int containers;
        int preloadedFrom;  // items [preloadedFrom, preloadedTo] loaded first
        int preloadedTo;
        int index;
        ListCall expected;
    };
    const Case cases[] = {
        {0, -1, -1, 50, {u"/f/", 50, 31, kSortTitle}},
        {2, -1, -1, 52, {u"/f/", 20, 31, kSortTitle}},
        {0, -1, -1, 0, {u"/f/", 0, 31, kSortTitle}},
        {0, -1, -1, 99, {u"/f/", 69, 31, kSortTitle}},
        {0, 0, 40, 45, {u"/f/", 45, 31, kSortTitle}},   // loaded neighbours narrow the window
        {0, 61, 90, 45, {u"/f/", 15, 31, kSortTitle}},  // ... from either side
    };
    for (const auto& c : cases) {
        auto owned = std::make_unique<ScriptedDrive>();
        ScriptedDrive& d = *owned;
        d.folders[u"/"].containers = {u"f"};
        for (int i = 0; i < c.containers; ++i) d.folders[u"/f/"].containers.push_back(u"sub" + std::u16string(1, u'0' + i));
        for (int i = 0; i < 100; ++i) {
            // Names n00 to n99 sort by title in the order they are added, so row i holds the item
            // added i-th.
            char16_t name[8] = {u'n', char16_t(u'0' + i / 10), char16_t(u'0' + i % 10), 0};
            d.AddItem(u"/f/", name);
        }
        TreeStore tree(std::move(owned), kSortTitle);
        ASSERT_EQ(tree.GetChildCounts(At(u"/"), false).result, S_OK);
        ASSERT_EQ(tree.GetChildCounts(At(u"/f/"), false).items, 100);
        if (c.preloadedFrom >= 0) {
            // Load a block by asking for its last row after a reload-free fetch of exact size.
            TreeStore::Out call;
            // The block is fetched by hand and handed to EndListSubItems at preloadedFrom, which
            // fills the cache without the store recording a call.
            ASSERT_EQ(d.ListSubItems(At(u"/f/"), c.preloadedFrom, c.preloadedTo - c.preloadedFrom + 1, kSortTitle, call), S_OK);
            ASSERT_EQ(tree.EndListSubItems(At(u"/f/"), c.preloadedFrom, 0, kSortTitle, std::move(call), false), S_OK);
        }
        // Only the fetch made by GetChildInfo below is checked.
        d.itemCalls.clear();
        auto child = tree.GetChildInfo(At(u"/f/"), c.index, false, false);
        EXPECT_EQ(child.result, S_OK) << c.index;
        ASSERT_EQ(d.itemCalls.size(), 1u) << c.index;
        EXPECT_EQ(d.itemCalls[0], c.expected) << "index " << c.index << " got start "
                                              << d.itemCalls[0].start << " count " << d.itemCalls[0].count;
    }
}

TEST_F(TreeStoreTest, LoadedRowsAreServedFromTheCacheAndReloadFetchesAgain) {
    // 100 distinct names; with the two folders listed first, child index 52 is item row 50.
    for (int i = 0; i < 100; ++i) drive->AddItem(u"/", u"f" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)));
    drive->folders[u"/"].containers = {u"a", u"b"};
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).items, 100);
    ASSERT_EQ(store->GetChildInfo(At(u"/"), 52, false, false).result, S_OK);  // items 20 ... 50
    drive->itemCalls.clear();
    EXPECT_EQ(store->GetChildInfo(At(u"/"), 51, false, false).result, S_OK);
    // Child 51 is item 49, inside the loaded block, so the drive is not asked.
    EXPECT_TRUE(drive->itemCalls.empty());
    // With the last argument true, the row is fetched again even though it is already loaded.
    EXPECT_EQ(store->GetChildInfo(At(u"/"), 51, false, true).result, S_OK);
    EXPECT_EQ(drive->itemCalls.size(), 1u);
}

TEST_F(TreeStoreTest, ChildIndexSpaceRunsOverContainersThenItems) {
    drive->folders[u"/"].containers = {u"x", u"y"};
    for (auto name : {u"i0", u"i1", u"i2"}) drive->AddItem(u"/", name);
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).result, S_OK);
    EXPECT_EQ(NameAt(u"/", 1), u"y");
    EXPECT_EQ(NameAt(u"/", 2), u"i0");
    // Two folders and three items give indexes 0 to 4, so 5 and -1 are out of range; a folder
    // never listed gives E_UNEXPECTED instead.
    EXPECT_EQ(store->GetChildInfo(At(u"/"), 5, false, false).result, E_INVALIDARG);
    EXPECT_EQ(store->GetChildInfo(At(u"/"), -1, false, false).result, E_INVALIDARG);
    EXPECT_EQ(store->GetChildInfo(At(u"/nowhere/"), 0, false, false).result, E_UNEXPECTED);
}

// Sizes 3, 1 and 2 sorted by size descending give b.txt, a.doc and C. With shortBy 1, only the
// first two arrive, and the empty third slot sorts last.
TEST_F(TreeStoreTest, LoadAndSortItemsSortsAndLeavesUndeliveredSlotsLast) {
    drive->AddItem(u"/", u"b.txt", 3);
    drive->AddItem(u"/", u"C", 1);
    drive->AddItem(u"/", u"a.doc", 2);
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).items, 3);
    store->SetSortOrder(kSortSizeDesc);
    drive->shortBy = 1;  // the drive delivers one item fewer than it counted
    ASSERT_EQ(store->LoadAndSortItems(At(u"/"), 3, false), S_OK);
    EXPECT_EQ(drive->itemCalls.back(), (ListCall{u"/", 0, 3, kSortSizeDesc}));
    EXPECT_EQ(NameAt(u"/", 0), u"b.txt");
    EXPECT_EQ(NameAt(u"/", 1), u"a.doc");
    EXPECT_FALSE(store->AreAllItemsLoaded(u"/")) << "the undelivered slot sorts last, still empty";
    drive->shortBy = 0;
    store->SetSortOrder(kSortFileType);
    ASSERT_EQ(store->LoadAndSortItems(At(u"/"), 3, false), S_OK);  // last slot empty: fetch again
    // By file type, C has no "." and comes first, then "doc" before "txt".
    EXPECT_EQ(NameAt(u"/", 0), u"C");
    EXPECT_EQ(NameAt(u"/", 1), u"a.doc");
    EXPECT_EQ(NameAt(u"/", 2), u"b.txt");
}

// A folder read through the window at its end only still has holes: sorting lists it whole
// instead of sorting what happens to be there.
TEST_F(TreeStoreTest, LoadAndSortItemsListsAFolderWhoseEndAloneWasRead) {
    // Sizes run from 100 down to 1, so size descending keeps insertion order. Row 99 is item 99:
    // 99 % 26 = 21 gives 'V' and 99 / 26 = 3 gives 'd'.
    for (int i = 0; i < 100; ++i) drive->AddItem(u"/", u"f" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)), 100 - i);
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).items, 100);
    // Item 99 loads only the window at the end, so the rows before it stay empty.
    ASSERT_EQ(store->GetChildInfo(At(u"/"), 99, false, false).result, S_OK);
    ASSERT_FALSE(store->AreAllItemsLoaded(u"/"));
    store->SetSortOrder(kSortSizeDesc);
    drive->itemCalls.clear();
    ASSERT_EQ(store->LoadAndSortItems(At(u"/"), 100, false), S_OK);
    // A single listing of all 100 rows in the new order, not a sort of the partial cache.
    EXPECT_EQ(drive->itemCalls, (std::vector<ListCall>{{u"/", 0, 100, kSortSizeDesc}}));
    EXPECT_TRUE(store->AreAllItemsLoaded(u"/"));
    EXPECT_EQ(NameAt(u"/", 0), u"fAa");
    EXPECT_EQ(NameAt(u"/", 99), u"fVd");
}

TEST_F(TreeStoreTest, RenamingAFolderRebuildsEveryCachedPathBelowIt) {
    drive->folders[u"/"].containers = {u"a"};
    drive->folders[u"/a/"].containers = {u"x"};
    drive->AddItem(u"/a/x/", u"f");
    for (auto path : {u"/", u"/a/", u"/a/x/"}) ASSERT_EQ(store->GetChildCounts(At(path), false).result, S_OK);
    ASSERT_EQ(NameAt(u"/a/x/", 0), u"f");
    // Both the cached folder below /a/ and its item must move under /b/, with their stored path
    // fields rewritten as well.
    ASSERT_EQ(store->RenameContainer(At(u"/a/"), u"b"), S_OK);
    ItemInfo item;
    EXPECT_TRUE(store->GetItemInfo(u"/b/x/f", item));
    EXPECT_EQ(item.path, u"/b/x/f");
    ContainerInfo folder;
    EXPECT_TRUE(store->GetContainerInfo(u"/b/x/", folder));
    EXPECT_EQ(folder.path, u"/b/x/");
    EXPECT_FALSE(store->IsKnownContainer(u"/a/"));
}

TEST_F(TreeStoreTest, CreatingAnItemOfAKnownNameReplacesTheCachedInfo) {
    drive->AddItem(u"/", u"f", 1);
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).items, 1);
    ASSERT_EQ(NameAt(u"/", 0), u"f");
    ItemInfo again;
    again.name = u"f";
    again.size = 99;
    // Creating a name that is already cached replaces its info rather than adding a row.
    // CreateItem also writes the path returned by the drive back into the caller's ItemInfo.
    ASSERT_EQ(store->CreateItem(At(u"/"), again, 1), S_OK);
    EXPECT_EQ(again.path, u"/f");
    EXPECT_EQ(store->GetChildCounts(At(u"/"), false).items, 1);
    ItemInfo cached;
    ASSERT_TRUE(store->GetItemInfo(u"/f", cached));
    EXPECT_EQ(cached.size, 99u);
    ItemInfo fresh;
    fresh.name = u"g";
    // A new name adds a row, so the count rises from 1 to 2.
    ASSERT_EQ(store->CreateItem(At(u"/"), fresh, 0), S_OK);
    EXPECT_EQ(store->GetChildCounts(At(u"/"), false).items, 2);
}

TEST_F(TreeStoreTest, FailedDriveCallsLeaveTheTreeAsItWas) {
    drive->AddItem(u"/", u"f");
    drive->folders[u"/"].containers = {u"d"};
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).result, S_OK);
    // The folder d is child 0, so the item f is child 1.
    ASSERT_EQ(NameAt(u"/", 1), u"f");
    ItemInfo item;
    ASSERT_TRUE(store->GetItemInfo(u"/f", item));
    // nextFailure fails only the next changing call, so each retry below succeeds and then updates
    // the cache.
    drive->nextFailure = E_ACCESSDENIED;
    EXPECT_EQ(store->DeleteItem(item), E_ACCESSDENIED);
    EXPECT_TRUE(store->GetItemInfo(u"/f", item));
    drive->nextFailure = E_FILE_EXISTS;
    EXPECT_EQ(store->RenameContainer(At(u"/d/"), u"e"), E_FILE_EXISTS);
    EXPECT_TRUE(store->IsKnownContainer(u"/d/"));
    EXPECT_EQ(store->DeleteItem(item), S_OK);
    EXPECT_FALSE(store->GetItemInfo(u"/f", item));
    EXPECT_EQ(store->DeleteContainer(At(u"/d/")), S_OK);
    EXPECT_FALSE(store->IsKnownContainer(u"/d/"));
}

TEST_F(TreeStoreTest, CompleteItemClearsTheIncompleteFlagInCacheAndCaller) {
    drive->AddItem(u"/", u"part");
    // The drive reports the item as incomplete, so the cache starts with the flag set.
    drive->folders[u"/"].items[0].incomplete = true;
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).result, S_OK);
    ASSERT_EQ(NameAt(u"/", 0), u"part");
    ItemInfo item;
    ASSERT_TRUE(store->GetItemInfo(u"/part", item));
    ASSERT_TRUE(item.incomplete);
    // CompleteItem must clear the flag both in the cache and in the ItemInfo passed in.
    EXPECT_EQ(store->CompleteItem(item, 0), S_OK);
    EXPECT_FALSE(item.incomplete);
    ASSERT_TRUE(store->GetItemInfo(u"/part", item));
    EXPECT_FALSE(item.incomplete);
}

TEST_F(TreeStoreTest, ForgetChildrenAndListedQueries) {
    EXPECT_EQ(store->ForgetChildren(At(u"/")), S_OK) << "not listed: nothing to forget";
    // Forgetting a folder that was never listed succeeds and does nothing, but an unknown path
    // fails.
    EXPECT_EQ(store->ForgetChildren(At(u"/missing/")), E_UNEXPECTED);
    EXPECT_FALSE(store->AreAllItemsLoaded(u"/"));
    drive->folders[u"/"].containers = {u"empty"};
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).result, S_OK);
    ASSERT_EQ(store->GetChildCounts(At(u"/empty/"), false).items, 0);
    // An empty folder counts as fully loaded as soon as it is listed.
    EXPECT_TRUE(store->AreAllItemsLoaded(u"/empty/"));
    EXPECT_TRUE(store->IsListed(u"/empty/"));
    // Forgetting the root drops its listed state and every known folder below it, so the next
    // GetChildCounts asks the drive again.
    EXPECT_EQ(store->ForgetChildren(At(u"/")), S_OK);
    EXPECT_FALSE(store->IsListed(u"/"));
    EXPECT_FALSE(store->IsKnownContainer(u"/empty/"));
    const int before = drive->containerCalls;
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).containers, 1);
    EXPECT_EQ(drive->containerCalls, before + 1) << "listed again after forgetting";
}

// GetParentInfo handles folder paths and item paths alike and returns the root for the root
// itself; it fails when the parent folder is not known.
TEST_F(TreeStoreTest, ParentLookups) {
    drive->folders[u"/"].containers = {u"a"};
    drive->folders[u"/a/"].containers = {u"b"};
    ASSERT_EQ(store->GetChildCounts(At(u"/"), false).result, S_OK);
    ASSERT_EQ(store->GetChildCounts(At(u"/a/"), false).result, S_OK);
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/a/b/", u"/a/"}, {u"/a/f", u"/a/"}, {u"/", u"/"}, {u"/a/", u"/"}, {u"/f", u"/"}};
    for (const auto& [path, parent] : cases) {
        ContainerInfo info;
        ASSERT_TRUE(store->GetParentInfo(path, info));
        EXPECT_EQ(info.path, parent);
    }
    ContainerInfo info;
    EXPECT_FALSE(store->GetParentInfo(u"/zz/q/", info));
}

// AddAccountContainer puts a folder under the root without any drive listing and marks the root as
// listed. The test expects attributes 3 on both the account and the root, the fourth argument
// stored as reserved1, and the root to keep its fixed name and root kind.
TEST_F(TreeStoreTest, AccountContainerAppearsUnderTheRoot) {
    store->AddAccountContainer(u"me@example.org", u"/me@example.org/", 1, 0, kContainerKindOrdinary);
    EXPECT_TRUE(store->IsListed(u"/"));
    ContainerInfo account;
    ASSERT_TRUE(store->GetContainerInfo(u"/me@example.org/", account));
    EXPECT_EQ(account.attributes, 3);
    EXPECT_EQ(account.reserved1, 1);
    EXPECT_EQ(account.containerKind, kContainerKindOrdinary);
    const ContainerInfo root = store->GetRootInfo();
    EXPECT_EQ(root.name, u"我的空间");
    EXPECT_EQ(root.attributes, 3);
    EXPECT_EQ(root.containerKind, kContainerKindRoot);
}

}  // namespace
}  // namespace harbolinth
