/*
 * Test doubles for the transfer layer: an in-memory drive, a job store that only counts, and an
 * event listener that tests can wait on. FakeDrive completes every call before returning, except
 * an OpenItem given openWork, and records most calls as log lines. Tests set its public fields
 * first; each scripted result queue gives up one entry per call, front first. Each class guards
 * what it records with a mutex, because the job executor calls in from its own threads while the
 * test reads.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/TextCodec.h"
#include "store/ContainerChildren.h"
#include "store/ContainerListing.h"
#include "store/CreatedContainer.h"
#include "store/CreatedItem.h"
#include "store/ITreeStoreRemote.h"
#include "store/ItemListing.h"
#include "store/PartFileList.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobStore.h"

namespace harbolinth::testing {

// A drive answering from memory before returning, recording every changing call as a
// line ("write f.bin/3/1", "create /dst/f.bin", ...). Failures can be scripted per call.
class FakeDrive : public ITreeStoreRemote {
public:
    // The contents of one folder path in `folders`. Child containers are bare names; a listing
    // builds each child's path as parent path + name + "/".
    struct Folder {
        std::vector<std::u16string> containers;
        std::vector<ItemInfo> items;
    };

    uint64_t partSize = 100;  // OpenItem cuts a source into parts of this size
    std::map<std::u16string, Folder> folders;
    std::set<std::u16string> existingNames;  // CreateItem without overwrite clashes on these
    std::set<std::u16string> missingItems;   // OpenItem answers "not found" for these paths
    std::set<std::u16string> unreadableFolders;  // listings of these answer "access denied"
    std::deque<HRESULT> writeResults;        // results of the next WriteItem calls
    std::string writeFailureText;            // the server's words given with a failed write
    // When set, OpenItem hands out a pending call and runs this on a thread of its own
    // before it completes the call (a long packing that reports how far it got).
    std::function<void(AsyncResult&)> openWork;
    uint32_t completeDelayMs = 0;            // CompleteItem takes this long
    std::deque<HRESULT> completeResults;     // results of the next CompleteItem calls
    platform::Event* holdWrites = nullptr;   // when set, each write waits for this event
    // Set on entry to every WriteItem, before holdWrites is waited on, so a test can learn that a
    // write has begun and then release it.
    platform::Event writeStarted{false, false};

    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // rfind(prefix, 0) == 0 is a starts-with test, so "write " counts both successful and failed
    // writes, and "write f.bin/3/1" also matches "write f.bin/3/10".
    size_t Count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : log_) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    // The item's path is folder + name with no separator added, so the folder should end in "/":
    // "/dst/" and "f.bin" give "/dst/f.bin".
    void AddItem(const std::u16string& folder, const std::u16string& name, uint64_t size) {
        ItemInfo item;
        item.name = name;
        item.path = folder + name;
        item.size = size;
        folders[folder].items.push_back(item);
    }

    // Joins the threads started by OpenItem, so no openWork thread still uses this drive once it
    // is gone.
    ~FakeDrive() override {
        for (std::thread& worker : workers_) worker.join();
    }

    void Abort(AsyncResult* call) override { call->Abort(); }

    // folders[c.path] inserts an empty Folder for an unknown path, so an unknown folder lists as
    // empty rather than failing.
    HRESULT ListSubContainersAndItemCount(const ContainerInfo& c, Out& out) override {
        std::lock_guard lock(mutex_);
        // Like every scripted failure, this returns S_OK and carries the error in the call's
        // outcome.
        if (unreadableFolders.count(c.path)) return FailWith(E_ACCESSDENIED, out);
        auto listing = std::make_unique<ContainerListing>();
        for (const auto& name : folders[c.path].containers) {
            ContainerInfo info;
            info.name = name;
            info.path = c.path + name + u"/";
            listing->containers.push_back(std::make_unique<Container>(info));
        }
        listing->itemCount = static_cast<int32_t>(folders[c.path].items.size());
        return Finish(std::move(listing), S_OK, out);
    }
    // Does not consult unreadableFolders. The range is clipped to the items there are, so a start
    // past the end gives an empty listing.
    HRESULT ListSubItems(const ContainerInfo& c, int32_t start, int32_t count, int32_t, Out& out) override {
        std::lock_guard lock(mutex_);
        auto listing = std::make_unique<ItemListing>();
        const auto& items = folders[c.path].items;
        for (int32_t i = start; i < start + count && i < static_cast<int32_t>(items.size()); ++i) {
            listing->items.push_back(std::make_unique<Item>(items[i]));
        }
        return Finish(std::move(listing), S_OK, out);
    }
    HRESULT CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder, Out& out) override {
        std::lock_guard lock(mutex_);
        log_.push_back("mkdir " + platform::Utf16ToUtf8(parent.path + folder.name + u"/"));
        auto created = std::make_unique<CreatedContainer>();
        ContainerInfo info = folder;
        info.path = parent.path + folder.name + u"/";
        created->container = std::make_unique<Container>(info);
        return Finish(std::move(created), S_OK, out);
    }
    HRESULT DeleteContainer(const ContainerInfo& folder, Out& out) override {
        return Logged("rmdir " + platform::Utf16ToUtf8(folder.path), out);
    }
    HRESULT RenameContainer(const ContainerInfo&, const std::u16string&, Out&) override { return E_NOTIMPL; }
    HRESULT MoveContainer(const ContainerInfo&, const ContainerInfo&, const ContainerInfo&, int32_t, Out&) override {
        return E_NOTIMPL;
    }
    HRESULT DeleteItem(const ItemInfo& item, Out& out) override {
        return Logged("delete " + platform::Utf16ToUtf8(item.path), out);
    }
    HRESULT RenameItem(const ItemInfo&, const std::u16string&, Out&) override { return E_NOTIMPL; }
    HRESULT CreateItem(const ContainerInfo& parent, const ItemInfo& item, int32_t overwrite, Out& out) override {
        std::lock_guard lock(mutex_);
        // Logged before the clash check, so a refused create still appears in the log.
        log_.push_back("create " + platform::Utf16ToUtf8(item.path) + (overwrite ? " overwrite" : ""));
        // The clash test uses the item's bare name, not its path.
        if (!overwrite && existingNames.count(item.name)) return FailWith(E_FILE_EXISTS, out);
        auto created = std::make_unique<CreatedItem>();
        ItemInfo info = item;
        // The new item's path comes from the parent and name; item.path is not used.
        info.path = parent.path + item.name;
        created->item = std::make_unique<Item>(info);
        return Finish(std::move(created), S_OK, out);
    }
    HRESULT OpenItem(const ItemInfo& item, int32_t, Out& out) override {
        std::lock_guard lock(mutex_);
        // Logged before the missing check, so a failed open is recorded too.
        log_.push_back("open " + platform::Utf16ToUtf8(item.path));
        if (missingItems.count(item.path)) return FailWith(E_FILE_NOT_FOUND, out);
        auto parts = std::make_unique<PartFileList>();
        // Ceiling division: a size of 250 with partSize 100 gives (250 + 99) / 100 = 3 parts. A
        // size of 0 still gets one part.
        const uint64_t count = item.size == 0 ? 1 : (item.size + partSize - 1) / partSize;
        for (uint64_t n = 0; n < count; ++n) parts->files.push_back("/tmp/part" + std::to_string(n));
        // With no openWork the part list arrives in an already completed call.
        if (!openWork) return Finish(std::move(parts), S_OK, out);
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        RefPtr<AsyncResult> call = out;
        // The worker holds its own reference to the pending call and completes it with a copy of
        // the part list only after openWork returns. openWork runs without holding mutex_.
        workers_.emplace_back([this, call, payload = std::shared_ptr<PartFileList>(std::move(parts))]() mutable {
            openWork(*call);
            call->SetPayload(std::make_unique<PartFileList>(*payload));
            call->Complete(S_OK);
        });
        return S_OK;
    }
    HRESULT ReadItem(const ItemInfo&, uint64_t, int32_t, Out&) override { return E_NOTIMPL; }
    HRESULT WriteItem(const ItemInfo&, const std::u16string& label, int64_t, int32_t, Out& out) override {
        // Both steps come before taking mutex_, so a held write does not stop Log, Count or other
        // calls from running.
        writeStarted.Set();
        if (holdWrites) holdWrites->Wait(platform::kInfinite);
        std::lock_guard lock(mutex_);
        HRESULT result = S_OK;
        // An empty queue means the write succeeds.
        if (!writeResults.empty()) {
            result = writeResults.front();
            writeResults.pop_front();
        }
        log_.push_back("write " + platform::Utf16ToUtf8(label) + (Failed(result) ? " failed" : ""));
        // The failure goes into the call's outcome together with writeFailureText, and the method
        // itself still returns S_OK.
        if (Failed(result)) {
            FailWith(result, out);
            out->SetFailureText(writeFailureText);
            return S_OK;
        }
        return Code(out);
    }
    HRESULT CompleteItem(const ItemInfo& item, int32_t overwrite, Out& out) override {
        // The delay happens outside the lock, so other calls proceed while a completion is slow.
        if (completeDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(completeDelayMs));
        HRESULT result = S_OK;
        {
            std::lock_guard lock(mutex_);
            if (!completeResults.empty()) {
                result = completeResults.front();
                completeResults.pop_front();
            }
        }
        if (Failed(result)) {
            // Logged is used here for its log line; the success call it stores in `out` is
            // replaced by FailWith on the next line.
            Logged("complete " + platform::Utf16ToUtf8(item.path) + " failed", out);
            return FailWith(result, out);
        }
        return Logged("complete " + platform::Utf16ToUtf8(item.path) + (overwrite ? " overwrite" : ""),
                      out);
    }

private:
    // Appends one line and hands back a completed success call whose payload is the code 0.
    HRESULT Logged(std::string line, Out& out) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
        return Code(out);
    }
    // Always returns S_OK. The given hr becomes the call's outcome, alongside the payload.
    static HRESULT Finish(std::unique_ptr<Payload> payload, HRESULT hr, Out& out) {
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->SetPayload(std::move(payload));
        out->Complete(hr);
        return S_OK;
    }
    static HRESULT Code(Out& out) {
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->SetPayloadCode(0);
        out->Complete(S_OK);
        return S_OK;
    }
    // The failure arrives in the call's outcome, as from a queued drive.
    static HRESULT FailWith(HRESULT hr, Out& out) {
        out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
        out->Complete(hr);
        return S_OK;
    }

    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::thread> workers_;
};

// Keeps the saves and removals in memory.
class MemoryJobStore : public JobStore {
public:
    // Open and Load do nothing, so a manager that loads from this store starts with no families.
    void Open(const std::string&) override {}
    void Load(FamilyMap&, TreeStore*, TreeStore*) override {}
    // Counts saves per family id, so a test can check how many times a family was written.
    void SaveFamily(const JobFamily& family) override {
        std::lock_guard lock(mutex);
        ++familySaves[family.id];
    }
    // savedJobs holds the jobs saved and not removed since; RemoveJob moves an id from savedJobs
    // to removedJobs and ignores the family id.
    void SaveJob(const Job& job) override {
        std::lock_guard lock(mutex);
        savedJobs.insert(job.Id());
    }
    void RemoveFamily(int32_t familyId) override {
        std::lock_guard lock(mutex);
        removedFamilies.insert(familyId);
    }
    void RemoveJob(int32_t, int32_t jobId) override {
        std::lock_guard lock(mutex);
        savedJobs.erase(jobId);
        removedJobs.insert(jobId);
    }
    // Public so tests can lock it while reading the sets and maps below.
    std::mutex mutex;
    std::map<int32_t, int> familySaves;
    std::set<int32_t> savedJobs;
    std::set<int32_t> removedJobs;
    std::set<int32_t> removedFamilies;
};

// Records events and lets a test wait until a family's executor has finished.
class RecordingListener : public JobFamilyEventListener {
public:
    struct Event {
        int32_t family;
        FamilyEvent event;
        bool hasJob;
        ReportKind kind;
        Verdict verdict;
        HRESULT hr;
        int32_t stagePercent;     // the job's, when there is one
        std::string errorReason;  // the family's
    };

    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                          Verdict verdict, HRESULT hr) override {
        std::lock_guard lock(mutex_);
        // stagePercent is -1 for events that carry no job.
        events_.push_back({family.id, event, job != nullptr, kind, verdict, hr,
                           job ? job->StagePercent() : -1, family.errorReason});
        // Only family-level Changed events, those with no job, count as settling; the state the
        // family has at that moment is kept for LastState.
        if (!job && event == FamilyEvent::Changed) {
            lastState_[family.id] = family.state;
            ++settled_[family.id];
        }
        // Every event wakes the waiters; each one rechecks its own predicate.
        changed_.notify_all();
    }

    // Waits until the family has settled (an executor end or a state change) `times` times.
    bool WaitSettled(int32_t family, int times = 1, int timeoutMs = 20000) {
        // Returns false if the timeout passes with the count still below `times`. settled_[family]
        // starts at zero for a family not yet seen.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return settled_[family] >= times; });
    }
    // A family that never settled gives a value-initialised FamilyState, because operator[]
    // inserts one.
    FamilyState LastState(int32_t family) {
        std::lock_guard lock(mutex_);
        return lastState_[family];
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::map<int32_t, FamilyState> lastState_;
    std::map<int32_t, int> settled_;
};

}  // namespace harbolinth::testing
