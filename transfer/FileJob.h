#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"
#include "store/PartSource.h"
#include "transfer/Job.h"

namespace harbolinth {

// Copies one file in four stages: open the source (which prepares the part files of an
// upload), create the destination item, transfer the parts one block at a time, complete
// the destination. The block map remembers which parts are done, so a resumed job sends
// only what is still pending.
class FileJob : public Job {
public:
    static constexpr uint32_t kDefaultBlockSize = 5242880;

    enum Stage : uint32_t { kOpen = 0, kCreate = 1, kTransfer = 2, kComplete = 3 };

    FileJob(int32_t id, JobFamily* family, const ItemInfo& source,
            const ContainerInfo& destinationFolder, uint32_t bytesPerBlock);

    int32_t Run(platform::Event& stop, JobEnvironment& environment) override;
    int32_t Rollback(platform::Event& stop, JobEnvironment& environment) override;

    // Bytes that block n counts for in the progress of a file of `size` bytes.
    static uint64_t BlockBytes(uint64_t size, uint32_t blockSize, int32_t n);

    ItemInfo sourceItem;
    ContainerInfo destinationContainer;
    ItemInfo destinationItem;
    uint32_t stage = kOpen;
    std::map<int32_t, int32_t> blocks;  // block index -> done (0 or 1)
    uint32_t blockSize;
    // The user allowed this job to replace its destination when it was created: completing
    // it replaces as well, although a once-only decision was used up by the creation. Kept
    // in memory only, as jobs do not outlive the run.
    bool overwriteGranted = false;
    // An upload whose parts are still being made while the first ones are sent; they go in
    // its order, each once it is whole. Released when the job is done or rolled back, which
    // ends the making of parts and removes their files. In memory only, like the above.
    std::shared_ptr<PartSource> partSource;

private:
    int32_t OpenSource(platform::Event& stop, JobEnvironment& environment);
    int32_t CreateDestination(platform::Event& stop, JobEnvironment& environment);
    int32_t TransferBlocks(platform::Event& stop, JobEnvironment& environment);
    int32_t CompleteDestination(platform::Event& stop, JobEnvironment& environment);
    // Back to the transfer stage: a completion found fetched parts gone.
    int32_t FetchAgain(JobEnvironment& environment);
    // Consumes a once-only overwrite decision.
    bool TakeOverwriteFlag();
    bool DestinationIsMailbox() const;
    // The blocks in the order they are transferred.
    std::vector<int32_t> TransferOrder() const;
};

}  // namespace harbolinth
