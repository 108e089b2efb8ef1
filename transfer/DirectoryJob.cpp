/*
 * Runs a folder copy for one family in two stages: first it creates the matching folder in the
 * destination store, then it lists the source folder and queues a job for each child. Run loops
 * over the stages until a stage returns something other than kNextPass, and checks the stop event
 * before each pass. CreateFolder saves the job after moving to kExpand, so a job reloaded from
 * disk resumes with expansion and does not create the folder again. Each remote call follows one
 * pattern: begin it, wait with AwaitCall if a call handle came back, then pass the handle to the
 * matching End method, whose result decides failure.
 */
#include "transfer/DirectoryJob.h"

#include "store/TreeStore.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

DirectoryJob::DirectoryJob(int32_t id, JobFamily* family, const ContainerInfo& source,
                           const ContainerInfo& destinationParentFolder)
    : Job(JobKind::Directory, id, family),
      sourceContainer(source),
      destinationParent(destinationParentFolder) {}

int32_t DirectoryJob::Run(platform::Event& stop, JobEnvironment& environment) {
    for (;;) {
        if (stop.IsSet()) return kInterrupted;
        const int32_t result =
            stage == kCreateFolder ? CreateFolder(stop, environment) : Expand(stop, environment);
        if (result != kNextPass) return result;
    }
}

int32_t DirectoryJob::CreateFolder(platform::Event& stop, JobEnvironment& environment) {
    // The created folder copies the source's info, clears its reserved pair and is placed under
    // the destination parent: parent "/Backup/" with source name "Photos" gives "/Backup/Photos/".
    createdContainer = sourceContainer;
    createdContainer.reserved1 = 0;
    createdContainer.reserved2 = 0;
    createdContainer.path = destinationParent.path + sourceContainer.name + u"/";
    TreeStore& destination = *Family().destination;
    ITreeStoreRemote::Out call;
    HRESULT hr = destination.Remote().CreateContainer(destinationParent, createdContainer, call);
    // With an empty call handle the begin result stands and no wait happens.
    if (Succeeded(hr) && call) {
        AwaitCall(destination.Remote(), call, stop);
        hr = destination.EndCreateContainer(destinationParent, createdContainer, std::move(call));
    }
    if (Failed(hr)) return OnFailure(hr, stop, environment, false);
    ReportProgress(environment, 0);
    stage = kExpand;
    // The job is saved only after the stage moves, so a restart does not create the folder twice.
    environment.storage.SaveJob(*this);
    return kNextPass;
}

int32_t DirectoryJob::OnSourceMissing(platform::Event& stop, JobEnvironment& environment) {
    const Verdict verdict = environment.reporter.Report(*this, ReportKind::Error, E_FILE_NOT_FOUND);
    // Stop sets the shared stop event as well as ending this job. Any other verdict finishes the
    // job and skips the missing source.
    if (verdict == Verdict::Stop) {
        stop.Set();
        return kInterrupted;
    }
    return Finish(environment);
}

int32_t DirectoryJob::ReachSourceContainer(platform::Event& stop, JobEnvironment& environment) {
    TreeStore& source = *Family().source;
    ContainerInfo current = source.GetRootInfo();
    std::u16string accumulated = current.path;
    // The extra segment makes the walk list the source container itself as its last step.
    const std::u16string walk = sourceContainer.path + u"a_child_container/";
    size_t pos = 0;
    // With a root path of "/" and a source of "/a/b/", the pieces are "a", "b" and the added one.
    // Each step lists the current folder if its children are not yet known, appends the piece and
    // looks up the new path. The added piece makes sure "/a/b/" itself is listed, then runs past
    // the source length and breaks.
    while (pos < walk.size()) {
        const size_t slash = walk.find(u'/', pos);
        const std::u16string piece = walk.substr(pos, slash - pos);
        pos = slash + 1;
        if (piece.empty()) continue;
        if (!source.IsListed(accumulated)) {
            ITreeStoreRemote::Out call;
            HRESULT hr = source.Remote().ListSubContainersAndItemCount(current, call);
            if (Succeeded(hr) && call) {
                AwaitCall(source.Remote(), call, stop);
                hr = source.EndListSubContainersAndItemCount(current, std::move(call));
            }
            if (Failed(hr)) return OnFailure(hr, stop, environment, false);
            // If the path is still unlisted after a successful listing, it is gone from the
            // source.
            if (!source.IsListed(accumulated)) return OnSourceMissing(stop, environment);
        }
        accumulated += piece + u"/";
        if (accumulated.size() > sourceContainer.path.size()) break;
        if (!source.GetContainerInfo(accumulated, current)) return OnSourceMissing(stop, environment);
    }
    return kNextPass;
}

int32_t DirectoryJob::LoadAllItems(platform::Event& stop, JobEnvironment& environment,
                                   int32_t itemCount) {
    TreeStore& source = *Family().source;
    // Items that are already loaded need no remote call.
    if (source.AreAllItemsLoaded(sourceContainer.path)) return kNextPass;
    ITreeStoreRemote::Out call;
    const int32_t order = source.GetSortOrder();
    // The request uses the store's current sort order, the same value passed to EndListSubItems.
    HRESULT hr = source.Remote().ListSubItems(sourceContainer, 0, itemCount, order, call);
    if (Succeeded(hr) && call) {
        AwaitCall(source.Remote(), call, stop);
        hr = source.EndListSubItems(sourceContainer, 0, itemCount, order, std::move(call), false);
    }
    if (Failed(hr)) return OnFailure(hr, stop, environment, false);
    if (!source.AreAllItemsLoaded(sourceContainer.path)) return OnSourceMissing(stop, environment);
    return kNextPass;
}

int32_t DirectoryJob::Expand(platform::Event& stop, JobEnvironment& environment) {
    int32_t result = ReachSourceContainer(stop, environment);
    if (result != kNextPass) return result;
    TreeStore& source = *Family().source;
    const TreeStore::ChildCounts counts = source.GetChildCounts(sourceContainer, false);
    if (Failed(counts.result)) return OnFailure(counts.result, stop, environment, false);
    result = LoadAllItems(stop, environment, counts.items);
    if (result != kNextPass) return result;

    JobFamily& family = Family();
    // Children are read by index across containers and items together. The first failure or
    // missing info ends the loop, and the job still finishes with the children already added.
    for (int32_t i = 0; i < counts.containers + counts.items; ++i) {
        TreeStore::ChildInfo child = source.GetChildInfo(sourceContainer, i, false, false);
        if (Failed(child.result) || !child.info) break;
        const int32_t id = environment.reporter.NextJobId();
        Job* added = nullptr;
        if (child.info->Kind() == ObjectKind::Container) {
            auto job = std::make_unique<DirectoryJob>(
                id, &family, static_cast<const ContainerInfo&>(*child.info), createdContainer);
            added = job.get();
            family.jobs.push_front(std::move(job));
        } else {
            auto job = std::make_unique<FileJob>(id, &family, static_cast<const ItemInfo&>(*child.info),
                                                 createdContainer, FileJob::kDefaultBlockSize);
            added = job.get();
            family.jobs.push_back(std::move(job));
        }
        // Each child is saved before it is reported, so it is on disk by the time it is announced.
        environment.storage.SaveJob(*added);
        environment.reporter.Report(*added, ReportKind::JobAdded, 0);
    }
    return Finish(environment);
}

int32_t DirectoryJob::Rollback(platform::Event& stop, JobEnvironment& environment) {
    // The created folder is deleted only in stage kExpand, that is, after it was made. The delete
    // result is ignored, and the job finishes either way.
    if (stage == kExpand) {
        TreeStore& destination = *Family().destination;
        ITreeStoreRemote::Out call;
        const HRESULT hr = destination.Remote().DeleteContainer(createdContainer, call);
        if (Succeeded(hr) && call) {
            AwaitCall(destination.Remote(), call, stop);
            destination.EndDeleteContainer(createdContainer, std::move(call));  // whatever it says
        }
    }
    return Finish(environment);
}

}  // namespace harbolinth
