/*
 * Gives each call record a readable label for log lines. AsyncCallName maps a kind to its name,
 * the base Describe returns that name, and each record type appends its paths and names in
 * parentheses. The constructor ties a record to its drive and kind and creates the result object
 * that the caller and the worker share.
 */
#include "store/async/TreeStoreRemote_AsyncCallParameters.h"

namespace harbolinth {
namespace {

// Widens the ASCII output of std::to_string one char at a time; for example, -12 becomes u"-12".
std::u16string Decimal(int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string_view AsyncCallName(int32_t kind) {
    // Indexed by the kind's numeric value, so the order here must follow the order of
    // AsyncCallKind.
    static constexpr std::u16string_view kNames[] = {
        u"ListSubContainersAndItemCount", u"ListSubItems", u"CreateContainer", u"DeleteContainer",
        u"RenameContainer", u"MoveContainer", u"CreateItem", u"OpenItem", u"DeleteItem",
        u"RenameItem", u"MoveItem", u"CompleteItem", u"ReadItem", u"WriteItem"};
    // An out-of-range kind yields an empty name instead of reading past the array.
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kNames))) return {};
    return kNames[kind];
}

TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters(
    TreeStoreRemoteImplBase* owner, AsyncCallKind callKind)
    : remote(owner), kind(callKind), result(RefPtr<AsyncResult>::Adopt(new AsyncResult())) {}

// Returns only the kind's name; each record type below appends its arguments to it.
std::u16string TreeStoreRemote_AsyncCallParameters::Describe() const {
    return std::u16string(AsyncCallName(static_cast<int32_t>(kind)));
}

std::u16string TreeStoreRemote_AsyncCallParameters_ListSubContainersAndItemCount::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + container.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_ListSubItems::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + container.path + u": " +
           Decimal(start) + u"-" + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_CreateContainer::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + parent.path + u"->" +
           folder.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_DeleteContainer::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + folder.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_RenameContainer::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + folder.path + u"->" + newName +
           u")";
}

// For folder /a/x moved from /a to /b, this gives MoveContainer(/a/x: /a->/b).
std::u16string TreeStoreRemote_AsyncCallParameters_MoveContainer::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + folder.path + u": " +
           oldParent.path + u"->" + newParent.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_CreateItem::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + parent.path + u"->" +
           item.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_OpenItem::Describe() const {
    // Any nonzero forWrite is labelled Write.
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + item.path + u": " +
           (forWrite ? u"Write" : u"Read") + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_DeleteItem::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + item.path + u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_RenameItem::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + item.path + u"->" + newName +
           u")";
}

std::u16string TreeStoreRemote_AsyncCallParameters_CompleteItem::Describe() const {
    return TreeStoreRemote_AsyncCallParameters::Describe() + u"(" + item.path + u")";
}

}  // namespace harbolinth
