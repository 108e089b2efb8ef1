/*
 * Declares the records that queue remote tree-store calls: a base record ties a call to its
 * remote, its kind and its result, and each subclass adds only the copied arguments of one
 * AsyncCallKind. Subclasses inherit the base constructor and have their argument fields filled
 * after construction. Describe is virtual, so code that holds a base pointer can log any call, and
 * the virtual destructor lets that pointer delete the derived record together with its arguments.
 * Records cannot be copied.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/AsyncResult.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"
#include "store/RefPtr.h"

namespace harbolinth {

// The records keep only a pointer to the remote, so a forward declaration is enough here.
class TreeStoreRemoteImplBase;

// Kinds of queued drive calls; also the index into the table of call names.
enum class AsyncCallKind : int32_t {
    // The values are explicit and run without gaps from 0, because AsyncCallName uses them as
    // indices. Inserting or reordering a kind shifts which name each kind is given.
    ListSubContainersAndItemCount = 0,
    ListSubItems = 1,
    CreateContainer = 2,
    DeleteContainer = 3,
    RenameContainer = 4,
    MoveContainer = 5,
    CreateItem = 6,
    OpenItem = 7,
    DeleteItem = 8,
    RenameItem = 9,
    MoveItem = 10,
    CompleteItem = 11,
    ReadItem = 12,
    WriteItem = 13,
};

// The name of a call kind ("ListSubItems", ...); empty for an unknown kind.
std::u16string_view AsyncCallName(int32_t kind);

// One queued drive call: deep copies of its arguments and its AsyncResult, created
// Pending. The record holds one reference to the result for as long as it lives; the
// family of records below, one per operation, only adds the copied arguments.
class TreeStoreRemote_AsyncCallParameters {
public:
    // Every subclass reuses this constructor through its using-declaration, so a new record's
    // arguments start at their member defaults (0 or empty) until the caller sets them.
    TreeStoreRemote_AsyncCallParameters(TreeStoreRemoteImplBase* remote, AsyncCallKind kind);
    // Virtual, so a record deleted through a base pointer also destroys its subclass fields, such
    // as ContainerInfo, ItemInfo and the strings.
    virtual ~TreeStoreRemote_AsyncCallParameters() = default;
    // Copying is deleted, so a record never shares its result reference with a second record.
    TreeStoreRemote_AsyncCallParameters(const TreeStoreRemote_AsyncCallParameters&) = delete;
    TreeStoreRemote_AsyncCallParameters& operator=(const TreeStoreRemote_AsyncCallParameters&) =
        delete;

    // The text of this call in log lines.
    virtual std::u16string Describe() const;

    // A raw pointer that the default destructor leaves alone: the record never frees the remote.
    TreeStoreRemoteImplBase* remote;
    // Set by the constructor separately from the subclass chosen, so nothing in these types ties
    // the kind to the record's actual type.
    AsyncCallKind kind;
    // Released when the record is destroyed, which ends the record's hold on the result.
    RefPtr<AsyncResult> result;
};

class TreeStoreRemote_AsyncCallParameters_ListSubContainersAndItemCount
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo container;
};

class TreeStoreRemote_AsyncCallParameters_ListSubItems : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo container;
    // start, count and sortOrder are plain integers that default to 0. They are not checked here.
    int32_t start = 0;
    int32_t count = 0;
    int32_t sortOrder = 0;
};

class TreeStoreRemote_AsyncCallParameters_CreateContainer
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo parent;
    ContainerInfo folder;
};

class TreeStoreRemote_AsyncCallParameters_DeleteContainer
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo folder;
};

class TreeStoreRemote_AsyncCallParameters_RenameContainer
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo folder;
    std::u16string newName;
};

class TreeStoreRemote_AsyncCallParameters_MoveContainer
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo folder;
    ContainerInfo oldParent;
    ContainerInfo newParent;
    // An integer flag word that is passed on as it stands; it defaults to 0.
    int32_t flags = 0;
};

class TreeStoreRemote_AsyncCallParameters_CreateItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ContainerInfo parent;
    ItemInfo item;
    // An int32_t used as a flag, 0 by default, rather than a bool.
    int32_t overwrite = 0;
};

class TreeStoreRemote_AsyncCallParameters_OpenItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ItemInfo item;
    // An int32_t flag that defaults to 0.
    int32_t forWrite = 0;
};

class TreeStoreRemote_AsyncCallParameters_DeleteItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ItemInfo item;
};

class TreeStoreRemote_AsyncCallParameters_RenameItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ItemInfo item;
    std::u16string newName;
};

class TreeStoreRemote_AsyncCallParameters_CompleteItem
    : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override;
    ItemInfo item;
    int32_t overwrite = 0;
};

// Reads and writes are too frequent to describe: their description is empty.
class TreeStoreRemote_AsyncCallParameters_ReadItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override { return {}; }
    ItemInfo item;
    // The offset is stored as two unsigned 32-bit fields, both 0 by default.
    uint32_t offsetLow = 0;
    uint32_t offsetHigh = 0;
    int32_t count = 0;
};

class TreeStoreRemote_AsyncCallParameters_WriteItem : public TreeStoreRemote_AsyncCallParameters {
public:
    using TreeStoreRemote_AsyncCallParameters::TreeStoreRemote_AsyncCallParameters;
    std::u16string Describe() const override { return {}; }
    ItemInfo item;
    std::u16string partLabel;
    // The part index is also split into two unsigned 32-bit fields.
    uint32_t partIndexLow = 0;
    uint32_t partIndexHigh = 0;
    int32_t reserved = 0;
};

}  // namespace harbolinth
