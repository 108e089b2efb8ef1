#pragma once

#include <cstdint>
#include <string>

#include "store/AsyncResult.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"
#include "store/RefPtr.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// A drive: a tree of containers and items behind one interface.
//
// Calling protocol, for every operation with an `out` argument:
//  1. A negative return means the call failed at once; `out` stays empty.
//  2. Otherwise `out` normally holds an AsyncResult: already Completed when the drive did
//     the work before returning (the mailbox drive), Pending when it queued the work. A
//     drive may leave `out` empty when there was nothing to do; treat that as done.
//  3. Wait for the record's event, then read it: Completed -> the payload is valid;
//     Failed -> Result() is the failure; Cancelled -> E_ABORT; anything else -> E_FAIL.
//  4. Take the payload (for integer payloads, PayloadCode() is the operation's result).
//  5. To stop a running call, Abort it; the caller's reference is still dropped by `out`.
//
// Info arguments are copied before the call returns.
//
// Payloads of a Completed call:
//   ListSubContainersAndItemCount  ContainerListing
//   ListSubItems                   ItemListing with items start ... start+count-1
//   CreateContainer                CreatedContainer
//   CreateItem                     CreatedItem (local drive); integer (mailbox drive)
//   OpenItem                       PartFileList of an upload's part files, or none
//   ReadItem                       ItemBuffer of exactly count bytes
//   every other operation          integer result
class ITreeStoreRemote {
public:
    using Out = RefPtr<AsyncResult>;

    virtual ~ITreeStoreRemote() = default;

    virtual void Abort(AsyncResult* call) = 0;
    virtual HRESULT ListSubContainersAndItemCount(const ContainerInfo& container, Out& out) = 0;
    virtual HRESULT ListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                                 int32_t sortOrder, Out& out) = 0;
    virtual HRESULT CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                                    Out& out) = 0;
    virtual HRESULT DeleteContainer(const ContainerInfo& folder, Out& out) = 0;
    virtual HRESULT RenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                                    Out& out) = 0;
    // Not every drive moves folders; such a drive answers E_NOTIMPL.
    virtual HRESULT MoveContainer(const ContainerInfo& folder, const ContainerInfo& oldParent,
                                  const ContainerInfo& newParent, int32_t flags, Out& out) = 0;
    virtual HRESULT DeleteItem(const ItemInfo& item, Out& out) = 0;
    virtual HRESULT RenameItem(const ItemInfo& item, const std::u16string& newName, Out& out) = 0;
    // overwrite 1: an existing item of that name may be replaced.
    virtual HRESULT CreateItem(const ContainerInfo& parent, const ItemInfo& item,
                               int32_t overwrite, Out& out) = 0;
    // forWrite 0: open as a transfer source.
    virtual HRESULT OpenItem(const ItemInfo& item, int32_t forWrite, Out& out) = 0;
    virtual HRESULT ReadItem(const ItemInfo& item, uint64_t offset, int32_t count, Out& out) = 0;
    // partLabel is "name/total/index"; reserved is 0.
    virtual HRESULT WriteItem(const ItemInfo& item, const std::u16string& partLabel,
                              int64_t partIndex, int32_t reserved, Out& out) = 0;
    virtual HRESULT CompleteItem(const ItemInfo& item, int32_t overwrite, Out& out) = 0;
};

}  // namespace harbolinth
