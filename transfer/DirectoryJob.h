#pragma once

#include <cstdint>

#include "store/ContainerInfo.h"
#include "transfer/Job.h"

namespace harbolinth {

// Creates one folder on the destination, then lists the source folder and queues a job
// per child: folders at the front of the family's queue, files at the back, so a tree is
// made folders first and its files copied afterwards.
class DirectoryJob : public Job {
public:
    enum Stage : uint32_t { kCreateFolder = 0, kExpand = 1 };

    DirectoryJob(int32_t id, JobFamily* family, const ContainerInfo& source,
                 const ContainerInfo& destinationParentFolder);

    int32_t Run(platform::Event& stop, JobEnvironment& environment) override;
    int32_t Rollback(platform::Event& stop, JobEnvironment& environment) override;

    ContainerInfo sourceContainer;
    ContainerInfo destinationParent;
    ContainerInfo createdContainer;
    uint32_t stage = kCreateFolder;

private:
    int32_t CreateFolder(platform::Event& stop, JobEnvironment& environment);
    int32_t Expand(platform::Event& stop, JobEnvironment& environment);
    // Lists the source store down to the source container. kNextPass when it is known.
    int32_t ReachSourceContainer(platform::Event& stop, JobEnvironment& environment);
    int32_t LoadAllItems(platform::Event& stop, JobEnvironment& environment, int32_t itemCount);
    // The source folder (or its items) cannot be found.
    int32_t OnSourceMissing(platform::Event& stop, JobEnvironment& environment);
};

}  // namespace harbolinth
