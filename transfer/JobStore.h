#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "transfer/IJobStorage.h"

namespace harbolinth {

class JobFamily;
class TreeStore;

// Keeps a file for every family and job while it exists. No operation reports an error
// to its caller: a failed save is logged and the transfer goes on.
class JobStore : public IJobStorage {
public:
    using FamilyMap = std::map<int32_t, std::unique_ptr<JobFamily>>;

    // The longest path (UTF-16 code units) a job file holds; its fields are 261 wide with
    // the terminating zero.
    static constexpr size_t kMaxPathLength = 260;

    virtual void Open(const std::string& accountFolderName) = 0;
    // Reads back what an earlier run left. The stores are the mailbox and local trees a
    // loaded family is attached to, by its download flag.
    virtual void Load(FamilyMap& families, TreeStore* mailboxStore, TreeStore* localStore) = 0;
    virtual void SaveFamily(const JobFamily& family) = 0;
    virtual void RemoveFamily(int32_t familyId) = 0;
};

}  // namespace harbolinth
