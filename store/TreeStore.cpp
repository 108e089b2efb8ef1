/*
 * Caches a drive's folder tree in memory and applies to it the outcome of each listing and change
 * call made through an ITreeStoreRemote. Each container owns its subcontainers and items; a child
 * list that was never fetched is absent, and item slots stay empty until a window of them is
 * listed. Most operations start the remote call under lock_, wait for it with the lock released,
 * then lock again and find the node anew by path, because the tree may have changed meanwhile; a
 * node that is gone by then just drops what came back. Container paths end in "/", item paths do
 * not, and lookups match names exactly through loaded containers only.
 */
#include "store/TreeStore.h"

#include <algorithm>

#include "store/ContainerChildren.h"
#include "store/ContainerListing.h"
#include "store/CreatedContainer.h"
#include "store/CreatedItem.h"
#include "store/ItemListing.h"
#include "store/SortOrder.h"

namespace harbolinth {
namespace {

// Calls visit(segment) for each non-empty "/"-separated segment; stops at a false return.
template <class Visit>
bool ForEachSegment(std::u16string_view path, Visit visit) {
    // Empty segments from doubled, leading or trailing slashes are skipped. "/a//b/" visits "a"
    // then "b", while "" and "/" visit nothing, which is why FindContainer returns the root for
    // them.
    size_t pos = 0;
    while (pos < path.size()) {
        const size_t slash = path.find(u'/', pos);
        const size_t end = slash == std::u16string_view::npos ? path.size() : slash;
        if (end > pos && !visit(path.substr(pos, end - pos))) return false;
        pos = end + 1;
    }
    return true;
}

// A null container, or one whose children were never fetched, gives null, so callers treat both as
// nothing cached.
ContainerChildren* ChildrenOf(Container* container) {
    return container ? container->children.Get() : nullptr;
}

// Removes (and so deletes) the first loaded node of that name.
template <class Node>
void EraseNamed(std::vector<OwnedSlot<Node>>& list, const std::u16string& name) {
    // Only loaded slots have a name to match. Erasing the slot deletes the node and, for a
    // container, its whole cached subtree.
    const auto found = std::find_if(list.begin(), list.end(), [&](const OwnedSlot<Node>& slot) {
        return slot.Loaded() && slot->info.name == name;
    });
    if (found != list.end()) list.erase(found);
}

}  // namespace

// The root is made here and stays until destruction. Its path "/" is the base every cached path is
// built from; sortOrder is stored unchecked.
TreeStore::TreeStore(std::unique_ptr<ITreeStoreRemote> remote, int32_t sortOrder)
    : root_(std::make_unique<Container>()), sortOrder_(sortOrder), remote_(std::move(remote)) {
    // The root record is fixed here with containerKind kContainerKindRoot. GetRootInfo and
    // GetParentInfo hand out copies of it.
    root_->info.name = u"我的空间";
    root_->info.path = u"/";
    root_->info.attributes = 3;
    root_->info.containerKind = kContainerKindRoot;
    root_->info.reserved1 = 1;
    root_->info.reserved2 = 0;
}

TreeStore::~TreeStore() {
    remote_.reset();  // the drive goes first: its queued calls may still finish meanwhile
    root_.reset();
}

// ---- lookup (always under lock_) ----

Container* TreeStore::FindContainer(std::u16string_view path) {
    // Walks down from the root one segment at a time through loaded child containers. A segment
    // whose parent has no child list, or that matches no name, ends the walk with null. So only
    // containers reached through listings or AddAccountContainer are found.
    Container* node = root_.get();
    const bool found = ForEachSegment(path, [&](std::u16string_view segment) {
        ContainerChildren* children = ChildrenOf(node);
        if (!children) return false;
        for (auto& slot : children->containers) {
            if (slot.Loaded() && slot->info.name == segment) {
                node = slot.Get();
                return true;
            }
        }
        return false;
    });
    return found ? node : nullptr;
}

Container* TreeStore::ParentOfContainerPath(std::u16string_view path) {
    // "/a/b/" is trimmed to "/a/b", cut after its last slash to "/a/", and that is looked up. "/"
    // and "" give the root, and a path like "a/" with no earlier slash is looked up as "", which
    // is the root too.
    if (path.size() <= 1) return root_.get();
    std::u16string_view trimmed = path.substr(0, path.size() - 1);
    const size_t slash = trimmed.rfind(u'/');
    return FindContainer(slash == std::u16string_view::npos ? std::u16string_view()
                                                            : trimmed.substr(0, slash + 1));
}

Container* TreeStore::ParentOfItemPath(std::u16string_view path) {
    // "/a/f.txt" gives "/a/"; a bare name with no slash is taken to sit in the root.
    const size_t slash = path.rfind(u'/');
    return FindContainer(slash == std::u16string_view::npos ? std::u16string_view()
                                                            : path.substr(0, slash + 1));
}

Item* TreeStore::FindItem(std::u16string_view path) {
    // Names are compared exactly, case included, so "/a/F.txt" does not find a cached "f.txt".
    const size_t slash = path.rfind(u'/');
    const std::u16string_view name =
        slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    ContainerChildren* children = ChildrenOf(ParentOfItemPath(path));
    if (!children) return nullptr;
    for (auto& slot : children->items) {
        if (slot.Loaded() && slot->info.name == name) return slot.Get();
    }
    return nullptr;
}

Container* TreeStore::FindListedContainer(std::u16string_view path) {
    // Callers dereference the children of what this returns, relying on a listed container having
    // a child list.
    Container* node = FindContainer(path);
    return node && node->IsListed() ? node : nullptr;
}

// Called after a container's own path changed. Each loaded descendant's path is rebuilt from its
// parent's, containers with a trailing "/" and items without; empty slots have no record and are
// skipped.
void TreeStore::RebuildPaths(Container& container) {
    ContainerChildren* children = container.children.Get();
    if (!children) return;
    for (auto& slot : children->containers) {
        if (!slot.Loaded()) continue;
        slot->info.path = container.info.path + slot->info.name + u"/";
        RebuildPaths(*slot.Get());
    }
    for (auto& slot : children->items) {
        if (slot.Loaded()) slot->info.path = container.info.path + slot->info.name;
    }
}

// ---- outcome of a finished call ----

HRESULT TreeStore::AwaitOutcome(AsyncResult& call, bool pump) {
    // Both waits use kWaitForever, so Outcome is read from a finished call; pump only picks
    // WaitPumping over Wait.
    if (pump) {
        call.WaitPumping(kWaitForever);
    } else {
        call.Wait(kWaitForever);
    }
    return call.Outcome();
}

HRESULT TreeStore::IntegerOutcome(AsyncResult& call) {
    // The outcome says whether the call ran. On success the drive's own answer is the payload
    // code, which may itself be a failure.
    const HRESULT outcome = AwaitOutcome(call, false);
    if (Failed(outcome)) return outcome;
    return call.PayloadCode();
}

// ---- listing ----

HRESULT TreeStore::EndListSubContainersAndItemCount(const ContainerInfo& container, Out call) {
    // An empty call means nothing was started. Here that is E_UNEXPECTED, unlike the begin
    // methods, which answer S_OK when no call comes back.
    if (!call) return E_UNEXPECTED;
    HRESULT outcome = AwaitOutcome(*call, false);
    // The payload is taken only on success; otherwise it is left with the call.
    auto listing = Succeeded(outcome) ? call->TakePayload<ContainerListing>() : nullptr;
    // This method's reference to the call is dropped as soon as the payload is out; nothing below
    // touches the call.
    call.Reset();
    // A success without a ContainerListing becomes E_FAIL, and a listing whose own result failed
    // passes that result on. Either way the tree is left unchanged.
    if (Succeeded(outcome) && !listing) outcome = E_FAIL;
    if (Succeeded(outcome) && Failed(listing->result)) outcome = listing->result;
    if (Failed(outcome)) return outcome;

    // The lock is taken only after the wait, and the node is found again by path, since the tree
    // may have changed while the call ran.
    std::lock_guard lock(lock_);
    Container* node = FindContainer(container.path);
    if (!node) return outcome;  // the received containers go with the listing
    // A fresh child list replaces the old one whole. Previously cached subcontainers and items,
    // with everything below them, are deleted.
    auto children = std::make_unique<ContainerChildren>();
    children->containers.reserve(listing->containers.size());
    for (auto& received : listing->containers) {
        // Null entries in the listing are skipped, so the container count can be less than the
        // drive sent.
        if (received) children->containers.emplace_back(std::move(received));
    }
    // Every item starts as an empty slot for window listings to fill. itemCount 3 gives three
    // slots; a negative count gives none.
    children->items.resize(static_cast<size_t>(std::max(listing->itemCount, 0)));
    node->children.Reset(std::move(children));
    return outcome;
}

// start is where the received items go. count and sortOrder are unused, so slots fill from start
// in the order the drive sent them.
HRESULT TreeStore::EndListSubItems(const ContainerInfo& container, int32_t start, int32_t /*count*/,
                                   int32_t /*sortOrder*/, Out call, bool pump) {
    if (!call) return E_UNEXPECTED;
    HRESULT outcome = AwaitOutcome(*call, pump);
    auto listing = Succeeded(outcome) ? call->TakePayload<ItemListing>() : nullptr;
    call.Reset();
    if (Succeeded(outcome) && !listing) outcome = E_FAIL;
    if (Succeeded(outcome) && Failed(listing->result)) outcome = listing->result;
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    ContainerChildren* children = ChildrenOf(FindListedContainer(container.path));
    // A container that is no longer listed, or a negative start, drops the items while the call
    // still answers success.
    if (!children || start < 0) return outcome;
    size_t slot = static_cast<size_t>(start);
    for (auto& received : listing->items) {
        if (slot >= children->items.size()) break;  // beyond the last slot: dropped
        // Each received item replaces what the slot held, loaded or not, and a null entry empties
        // the slot. Start 10 with 5 items over 12 slots fills slots 10 and 11 and drops the rest.
        children->items[slot++].Reset(std::move(received));
    }
    return outcome;
}

TreeStore::ChildCounts TreeStore::GetChildCounts(const ContainerInfo& container, bool pump) {
    // The listing is started under lock_ but awaited outside it, so other threads can use the tree
    // while the drive works.
    Out call;
    {
        std::lock_guard lock(lock_);
        Container* node = FindContainer(container.path);
        // Every failure answers -1 for both counts.
        if (!node) return {E_UNEXPECTED, -1, -1};
        // Only an unlisted container is listed. A listed one answers from the cache, whose counts
        // stay as they are until ForgetChildren.
        if (!node->IsListed()) {
            const HRESULT hr = remote_->ListSubContainersAndItemCount(node->info, call);
            if (Failed(hr)) return {hr, -1, -1};
        }
    }
    if (call) {
        // EndListSubContainersAndItemCount only waits without pumping, so a pumping wait has to
        // happen here first.
        if (pump) call->WaitPumping(kWaitForever);
        const HRESULT hr = EndListSubContainersAndItemCount(container, std::move(call));
        if (Failed(hr)) return {hr, -1, -1};
    }
    std::lock_guard lock(lock_);
    // The container is looked up again. A drive that started no call, or a container forgotten
    // meanwhile, can leave it unlisted, which gives E_UNEXPECTED.
    ContainerChildren* children = ChildrenOf(FindListedContainer(container.path));
    if (!children) return {E_UNEXPECTED, -1, -1};
    // The item count takes in every slot, empty or loaded.
    return {S_OK, static_cast<int32_t>(children->containers.size()),
            static_cast<int32_t>(children->items.size())};
}

// index runs over containers first and then items. With 2 subcontainers and 5 items, indexes 0 and
// 1 are containers and 2 ... 6 are items 0 ... 4.
TreeStore::ChildInfo TreeStore::GetChildInfo(const ContainerInfo& container, int32_t index,
                                             bool pump, bool reload) {
    Out call;
    // lo and hi stay 0 and -1 when nothing is fetched; otherwise they carry the window to
    // EndListSubItems.
    int32_t lo = 0;
    int32_t hi = -1;
    int32_t sortOrder = 0;
    {
        std::lock_guard lock(lock_);
        Container* node = FindListedContainer(container.path);
        if (!node) return {E_UNEXPECTED, nullptr};
        ContainerChildren& children = *node->children.Get();
        const int32_t nC = static_cast<int32_t>(children.containers.size());
        const int32_t nI = static_cast<int32_t>(children.items.size());
        // Only an empty item slot starts a fetch, because containers arrive whole with the
        // listing. A negative or too large index fetches nothing and is rejected below.
        if (index >= nC && index - nC < nI) {
            const int32_t j = index - nC;
            // reload deletes the cached item, so even a loaded slot is fetched again.
            if (reload) children.items[j].Reset();
            if (!children.items[j].Loaded()) {
                // The window starts up to kFetchWindow - 1 slots on each side of j, clamped to the
                // list. It then shrinks from both ends past slots already loaded, stopping at j.
                // If lo starts at 0 with slots 0 ... 3 loaded and j = 5, lo moves to 4.
                lo = std::max(j - (kFetchWindow - 1), 0);
                hi = std::min(j + (kFetchWindow - 1), nI - 1);
                while (lo < j && children.items[lo].Loaded()) ++lo;
                while (hi > j && children.items[hi].Loaded()) --hi;
                // The span can reach 2 * kFetchWindow - 1 slots at this point; it is cut to
                // exactly kFetchWindow.
                if (hi - lo + 1 > kFetchWindow) {
                    // Keep the window on the side with more room around the requested row.
                    if (index - lo > hi - index) {
                        hi = lo + (kFetchWindow - 1);
                    } else {
                        lo = hi - (kFetchWindow - 1);
                    }
                }
                // The order is read under lock_ and handed to the drive, so the window is fetched
                // in the order current when it was asked for.
                sortOrder = sortOrder_;
                const HRESULT hr =
                    remote_->ListSubItems(node->info, lo, hi - lo + 1, sortOrder, call);
                if (Failed(hr)) return {hr, nullptr};
            }
        }
    }
    // The wait runs without lock_; EndListSubItems fills the slots and finds the container again
    // by path.
    if (call) {
        const HRESULT hr =
            EndListSubItems(container, lo, hi - lo + 1, sortOrder, std::move(call), pump);
        if (Failed(hr)) return {hr, nullptr};
    }
    std::lock_guard lock(lock_);
    // Looked up again, because the container may have been forgotten or relisted while unlocked.
    // The index is checked against the lists as they are now.
    Container* node = FindListedContainer(container.path);
    if (!node) return {E_UNEXPECTED, nullptr};
    ContainerChildren& children = *node->children.Get();
    const int32_t nC = static_cast<int32_t>(children.containers.size());
    const int32_t nI = static_cast<int32_t>(children.items.size());
    // A negative index, or one past the last item, is E_INVALIDARG. A slot still empty after the
    // fetch, for example because the drive sent fewer items, is E_UNEXPECTED.
    if (index < 0) return {E_INVALIDARG, nullptr};
    if (index < nC) {
        if (!children.containers[index].Loaded()) return {E_UNEXPECTED, nullptr};
        // The record is copied out, so the caller's copy stays valid whatever later happens to the
        // tree.
        return {S_OK, std::make_unique<ContainerInfo>(children.containers[index]->info)};
    }
    if (index - nC >= nI) return {E_INVALIDARG, nullptr};
    const auto& slot = children.items[index - nC];
    if (!slot.Loaded()) return {E_UNEXPECTED, nullptr};
    return {S_OK, std::make_unique<ItemInfo>(slot->info)};
}

// count is how many leading item slots must be loaded before sorting; the whole item list is then
// sorted by the current order.
HRESULT TreeStore::LoadAndSortItems(const ContainerInfo& container, int32_t count, bool pump) {
    Out call;
    int32_t sortOrder = 0;
    {
        std::lock_guard lock(lock_);
        Container* node = FindListedContainer(container.path);
        if (!node) return E_UNEXPECTED;
        const auto& items = node->children.Get()->items;
        // count 0 or an empty list fetches nothing. A count above the slot count only checks the
        // slots there are: count 10 over 6 slots checks 6 and, if one is empty, asks the drive for
        // 10 from index 0.
        if (count > 0 && !items.empty()) {
            // Windowed reads may have filled the end and left holes before it: sorting
            // needs every item, so one hole is enough to list them all.
            const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(count), items.size()));
            const bool whole = std::all_of(items.begin(), end, [](const OwnedSlot<Item>& slot) { return slot.Loaded(); });
            if (!whole) {
                sortOrder = sortOrder_;
                const HRESULT hr = remote_->ListSubItems(node->info, 0, count, sortOrder, call);
                if (Failed(hr)) return hr;
            }
        }
    }
    if (call) {
        const HRESULT hr = EndListSubItems(container, 0, count, sortOrder, std::move(call), pump);
        if (Failed(hr)) return hr;
    }
    std::lock_guard lock(lock_);
    Container* node = FindListedContainer(container.path);
    // A container gone since the fetch, or an order outside 1 ... 8 (kSortNone included), leaves
    // the list as it is and still answers S_OK.
    if (!node || !IsSortOrder(sortOrder_)) return S_OK;
    // sortOrder_ is read again, so a SetSortOrder made during the fetch decides the sort even
    // though the fetch used the earlier order.
    const int32_t order = sortOrder_;
    auto& items = node->children.Get()->items;
    const auto less = [order](const OwnedSlot<Item>& a, const OwnedSlot<Item>& b) {
        // Loaded slots sort before empty ones, and empty slots count as equal, so holes gather at
        // the end: [empty, "b", "a"] under kSortTitle becomes ["a", "b", empty].
        if (!a.Loaded() || !b.Loaded()) return a.Loaded() && !b.Loaded();
        return ItemLess(order, a->info, b->info);
    };
    // Drives often deliver in the order asked for; a sorted list costs one pass.
    if (!std::is_sorted(items.begin(), items.end(), less)) {
        // stable_sort keeps items that compare equal, such as the same size, time or type, in
        // their present order.
        std::stable_sort(items.begin(), items.end(), less);
    }
    return S_OK;
}

// Deletes the cached child list and everything below it. The container stays known but unlisted,
// so the next GetChildCounts lists it again.
HRESULT TreeStore::ForgetChildren(const ContainerInfo& container) {
    std::lock_guard lock(lock_);
    Container* node = FindContainer(container.path);
    if (!node) return E_UNEXPECTED;
    node->children.Reset();
    return S_OK;
}

// ---- folder changes ----

HRESULT TreeStore::CreateContainer(const ContainerInfo& parent, ContainerInfo& folder) {
    // Each change pairs a begin call to the drive with its End method. A drive that succeeds
    // without returning an AsyncResult gets S_OK, and neither the cache nor folder is updated.
    Out call;
    const HRESULT hr = remote_->CreateContainer(parent, folder, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndCreateContainer(parent, folder, std::move(call));
}

HRESULT TreeStore::EndCreateContainer(const ContainerInfo& parent, ContainerInfo& folder, Out call) {
    if (!call) return E_UNEXPECTED;
    HRESULT outcome = AwaitOutcome(*call, false);
    auto created = Succeeded(outcome) ? call->TakePayload<CreatedContainer>() : nullptr;
    call.Reset();
    if (Failed(outcome)) return outcome;
    if (!created) return outcome;  // a drive that reports only a code: nothing to cache
    if (Failed(created->result)) return created->result;
    if (!created->container) return E_FAIL;
    // The caller's folder takes the drive's record before the node moves into the tree. This
    // happens even when the parent is not cached and nothing is added.
    folder = created->container->info;

    std::lock_guard lock(lock_);
    ContainerChildren* children = ChildrenOf(FindListedContainer(parent.path));
    // An unlisted parent has no child list to add to; the folder shows up once the parent is
    // listed.
    if (!children) return outcome;
    const bool exists = std::any_of(children->containers.begin(), children->containers.end(),
                                    [&](const OwnedSlot<Container>& slot) {
                                        return slot.Loaded() && slot->info.name == folder.name;
                                    });
    // A same-named folder already cached is kept, and the created node is freed with the payload,
    // so a repeated create adds no twin.
    if (!exists) children->containers.emplace_back(std::move(created->container));
    return outcome;
}

HRESULT TreeStore::DeleteContainer(const ContainerInfo& folder) {
    Out call;
    const HRESULT hr = remote_->DeleteContainer(folder, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndDeleteContainer(folder, std::move(call));
}

HRESULT TreeStore::EndDeleteContainer(const ContainerInfo& folder, Out call) {
    if (!call) return E_UNEXPECTED;
    // The drive's code decides; a failure leaves the cache untouched.
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    // The parent is found by the folder's path and the folder by its name. The parent need only be
    // cached, and erasing deletes the folder's cached subtree.
    if (ContainerChildren* children = ChildrenOf(ParentOfContainerPath(folder.path))) {
        EraseNamed(children->containers, folder.name);
    }
    return outcome;
}

HRESULT TreeStore::RenameContainer(const ContainerInfo& folder, const std::u16string& newName) {
    Out call;
    const HRESULT hr = remote_->RenameContainer(folder, newName, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndRenameContainer(folder, newName, std::move(call));
}

HRESULT TreeStore::EndRenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                                      Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    // Only the first loaded container of the old name is renamed. Its path is set from the
    // parent's, and RebuildPaths then rewrites every loaded descendant, so "/a/old/x.txt" becomes
    // "/a/new/x.txt".
    Container* parent = ParentOfContainerPath(folder.path);
    ContainerChildren* children = ChildrenOf(parent);
    if (!children) return outcome;
    for (auto& slot : children->containers) {
        if (!slot.Loaded() || slot->info.name != folder.name) continue;
        slot->info.name = newName;
        slot->info.path = parent->info.path + newName + u"/";
        RebuildPaths(*slot.Get());
        break;
    }
    return outcome;
}

HRESULT TreeStore::MoveContainer(const ContainerInfo& folder, const ContainerInfo& from,
                                 const ContainerInfo& to, int32_t flags) {
    Out call;
    const HRESULT hr = remote_->MoveContainer(folder, from, to, flags, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    // EndMoveContainer rewrites the path of the record it is given, so a copy is passed and the
    // caller's folder keeps its old path.
    ContainerInfo moved = folder;
    return EndMoveContainer(moved, from, to, flags, std::move(call));
}

HRESULT TreeStore::EndMoveContainer(ContainerInfo& folder, const ContainerInfo& from,
                                    const ContainerInfo& to, int32_t /*flags*/, Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;
    // The path is set even when neither end is cached: to.path "/b/" with name "x" gives "/b/x/".
    folder.path = to.path + folder.name + u"/";

    std::lock_guard lock(lock_);
    // The moved node is erased from the source, deleting its cached subtree rather than carrying
    // it over. Nothing is removed unless from is listed.
    if (ContainerChildren* children = ChildrenOf(FindListedContainer(from.path))) {
        EraseNamed(children->containers, folder.name);
    }
    // The destination is listed again on next use rather than patched.
    if (Container* target = FindContainer(to.path)) target->children.Reset();
    return outcome;
}

// ---- item changes ----

HRESULT TreeStore::CreateItem(const ContainerInfo& parent, ItemInfo& item, int32_t overwrite) {
    Out call;
    const HRESULT hr = remote_->CreateItem(parent, item, overwrite, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndCreateItem(parent, item, overwrite, std::move(call));
}

HRESULT TreeStore::EndCreateItem(const ContainerInfo& parent, ItemInfo& item, int32_t /*overwrite*/,
                                 Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = AwaitOutcome(*call, false);
    auto created = Succeeded(outcome) ? call->TakePayload<CreatedItem>() : nullptr;
    // The payload code is read before the call's reference is dropped. It is the answer when the
    // drive sends no CreatedItem, and it can be a success other than S_OK.
    const int32_t code = call->PayloadCode();
    call.Reset();
    if (Failed(outcome)) return outcome;
    if (!created) return code;  // the mailbox drive answers with a code only
    if (Failed(created->result)) return created->result;
    if (!created->item) return E_FAIL;
    item = created->item->info;

    std::lock_guard lock(lock_);
    ContainerChildren* children = ChildrenOf(FindListedContainer(parent.path));
    if (!children) return outcome;
    // A loaded item of the same name takes the new record in place, so an overwrite keeps its
    // slot. An empty slot is never matched, and in that case the new item is appended.
    for (auto& slot : children->items) {
        if (slot.Loaded() && slot->info.name == item.name) {
            slot->info = item;
            return outcome;
        }
    }
    // A new item goes after every existing slot, empty ones included. The item count grows by one,
    // and the list stays out of order until LoadAndSortItems sorts it.
    children->items.emplace_back(std::move(created->item));
    return outcome;
}

HRESULT TreeStore::DeleteItem(const ItemInfo& item) {
    Out call;
    const HRESULT hr = remote_->DeleteItem(item, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndDeleteItem(item, std::move(call));
}

HRESULT TreeStore::EndDeleteItem(const ItemInfo& item, Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    // The parent need only be cached. The first loaded item with the name is erased and the slots
    // after it move down by one, which shifts the indexes GetChildInfo uses.
    if (ContainerChildren* children = ChildrenOf(ParentOfItemPath(item.path))) {
        EraseNamed(children->items, item.name);
    }
    return outcome;
}

HRESULT TreeStore::RenameItem(const ItemInfo& item, const std::u16string& newName) {
    Out call;
    const HRESULT hr = remote_->RenameItem(item, newName, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndRenameItem(item, newName, std::move(call));
}

HRESULT TreeStore::EndRenameItem(const ItemInfo& item, const std::u16string& newName, Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    // Only the first loaded item of the old name is renamed, with its path rebuilt from the
    // parent's: "/a/old.txt" renamed to "new.txt" gives "/a/new.txt".
    Container* parent = ParentOfItemPath(item.path);
    ContainerChildren* children = ChildrenOf(parent);
    if (!children) return outcome;
    for (auto& slot : children->items) {
        if (!slot.Loaded() || slot->info.name != item.name) continue;
        slot->info.name = newName;
        slot->info.path = parent->info.path + newName;
        break;
    }
    return outcome;
}

HRESULT TreeStore::CompleteItem(ItemInfo& item, int32_t overwrite) {
    Out call;
    const HRESULT hr = remote_->CompleteItem(item, overwrite, call);
    if (Failed(hr) || !call) return Failed(hr) ? hr : S_OK;
    return EndCompleteItem(item, overwrite, std::move(call));
}

HRESULT TreeStore::EndCompleteItem(ItemInfo& item, int32_t /*overwrite*/, Out call) {
    if (!call) return E_UNEXPECTED;
    const HRESULT outcome = IntegerOutcome(*call);
    call.Reset();
    if (Failed(outcome)) return outcome;

    std::lock_guard lock(lock_);
    // The caller's record is marked complete even when the item is not cached.
    if (Item* cached = FindItem(item.path)) cached->info.incomplete = false;
    item.incomplete = false;
    return outcome;
}

// ---- queries ----

void TreeStore::SetSortOrder(int32_t order) {
    // The order is stored unchecked and takes effect at the next window fetch and the next
    // LoadAndSortItems. The loaded list keeps its present order meanwhile.
    std::lock_guard lock(lock_);
    sortOrder_ = order;
}

int32_t TreeStore::GetSortOrder() {
    std::lock_guard lock(lock_);
    return sortOrder_;
}

bool TreeStore::GetContainerInfo(const std::u16string& path, ContainerInfo& out) {
    std::lock_guard lock(lock_);
    Container* node = FindContainer(path);
    if (!node) return false;
    out = node->info;
    return true;
}

bool TreeStore::GetItemInfo(const std::u16string& path, ItemInfo& out) {
    std::lock_guard lock(lock_);
    Item* item = FindItem(path);
    if (!item) return false;
    out = item->info;
    return true;
}

bool TreeStore::GetParentInfo(const std::u16string& path, ContainerInfo& out) {
    std::lock_guard lock(lock_);
    // A trailing slash marks a container path. "/" gives the root as its own parent, and "" is
    // taken as an item path in the root, which gives the root too.
    const bool isContainer = !path.empty() && path.back() == u'/';
    Container* parent = isContainer ? ParentOfContainerPath(path) : ParentOfItemPath(path);
    if (!parent) return false;
    out = parent->info;
    return true;
}

bool TreeStore::IsKnownContainer(const std::u16string& path) {
    std::lock_guard lock(lock_);
    return FindContainer(path) != nullptr;
}

bool TreeStore::IsListed(const std::u16string& path) {
    std::lock_guard lock(lock_);
    return FindListedContainer(path) != nullptr;
}

bool TreeStore::AreAllItemsLoaded(const std::u16string& path) {
    std::lock_guard lock(lock_);
    ContainerChildren* children = ChildrenOf(FindListedContainer(path));
    // An unlisted container answers false, and a listed one with no items answers true.
    if (!children) return false;
    return std::all_of(children->items.begin(), children->items.end(),
                       [](const OwnedSlot<Item>& slot) { return slot.Loaded(); });
}

ContainerInfo TreeStore::GetRootInfo() {
    std::lock_guard lock(lock_);
    return root_->info;
}

void TreeStore::AddAccountContainer(const std::u16string& name, const std::u16string& path,
                                    int32_t reserved1, int32_t reserved2, int32_t containerKind) {
    // The node is built before lock_ is taken. No name check is made, so adding the same account
    // twice gives two entries, and FindContainer finds only the first.
    auto account = std::make_unique<Container>();
    account->info.name = name;
    account->info.path = path;
    account->info.attributes = 3;
    account->info.reserved1 = reserved1;
    account->info.reserved2 = reserved2;
    account->info.containerKind = containerKind;
    std::lock_guard lock(lock_);
    // A root with no child list gets an empty one first, so accounts can be added before any
    // listing of "/".
    if (!root_->IsListed()) root_->children.Reset(std::make_unique<ContainerChildren>());
    root_->children->containers.emplace_back(std::move(account));
}

}  // namespace harbolinth
