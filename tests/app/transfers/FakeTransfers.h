#pragma once

#include <memory>
#include <string>

#include "store/TreeStore.h"
#include "tests/transfer/TransferFixtures.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"

namespace harbolinth::test {

// Uploads from a drive in memory to another, through a real job manager: enough to drive
// the transfer list's logic on the job manager's own threads.
class FakeTransfers {
public:
    FakeTransfers() {
        auto localDrive = std::make_unique<testing::FakeDrive>();
        auto mailDrive = std::make_unique<testing::FakeDrive>();
        mailbox = mailDrive.get();
        localStore = std::make_unique<TreeStore>(std::move(localDrive), 1);
        mailStore = std::make_unique<TreeStore>(std::move(mailDrive), 1);
        manager = std::make_unique<JobManager>(store);
        manager->SetRetryDelay(1);
    }
    ~FakeTransfers() { manager->Stop(1, platform::kInfinite); }

    // Adds a stopped upload of `size` bytes in parts of 100 bytes; returns its id.
    int32_t AddUpload(const std::u16string& name, uint64_t size) {
        auto family = std::make_unique<JobFamily>(manager->NextFamilyId(), localStore.get(),
                                                  mailStore.get(), false);
        family->sourcePath = u"/src/" + name;
        family->destinationPath = u"/me@x/" + name;
        ItemInfo source;
        source.name = name;
        source.path = family->sourcePath;
        source.size = size;
        ContainerInfo account;
        account.name = u"me@x";
        account.path = u"/me@x/";
        family->jobs.push_back(
            std::make_unique<FileJob>(manager->NextJobId(), family.get(), source, account, 100));
        const int32_t id = family->id;
        manager->AddFamily(std::move(family));
        if (!manager->IsRunning()) manager->Start();
        return id;
    }

    testing::MemoryJobStore store;
    testing::FakeDrive* mailbox = nullptr;
    std::unique_ptr<TreeStore> localStore;
    std::unique_ptr<TreeStore> mailStore;
    std::unique_ptr<JobManager> manager;
};

}  // namespace harbolinth::test
