// Times the local drive on one big folder: the item count, then every item loaded and
// sorted through a TreeStore, as the local pane does when it shows a sorted folder; and
// how long an aborted listing of that folder keeps its worker busy.
//
// Usage: harbolinth_local_listing_bench FOLDER [RUNS [listing|abort]]
// Prints "key=value" lines (wall and CPU milliseconds, the CPU time of every thread of
// the process); run-local-listing.sh compares them with find.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextCodec.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"

using namespace harbolinth;

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ProcessCpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double wallMs = -1;
    double cpuMs = -1;
};

struct Setup {
    std::shared_ptr<const ShellPathCache> cache;
    ContainerInfo folder;
};

// The folder's parent poses as the desktop, so the folder is "/" + its name + "/".
Setup MakeSetup(const std::string& folderPath) {
    std::string path = folderPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    platform::ShellNamespace shell = platform::ShellNamespace::FromEnvironment();
    shell.desktop = slash == 0 ? "/" : path.substr(0, slash);
    Setup setup;
    setup.cache = std::make_shared<const ShellPathCache>(std::move(shell));
    setup.folder.name = platform::Utf8ToUtf16(path.substr(slash + 1));
    setup.folder.path = u"/" + setup.folder.name + u"/";
    return setup;
}

// One listing through the tree; a negative time means it failed.
Timing TimeSortedListing(const Setup& setup, int32_t& items) {
    TreeStore tree(std::make_unique<ShellFolderTreeStoreRemote>(false, setup.cache), kSortTitle);
    if (Failed(tree.GetChildCounts(tree.GetRootInfo(), false).result)) return {};
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuMillis();
    const TreeStore::ChildCounts counts = tree.GetChildCounts(setup.folder, false);
    if (Failed(counts.result)) return {};
    if (Failed(tree.LoadAndSortItems(setup.folder, counts.items, false))) return {};
    const Timing timing{MillisSince(start), ProcessCpuMillis() - cpuStart};
    items = counts.items;
    return tree.AreAllItemsLoaded(setup.folder.path) ? timing : Timing{};
}

// Aborts a full item listing after `delayMs`. The caller is free once the call shows
// Cancelled; the worker runs on until it notices and has dropped what it built. Negative
// times mean the listing had finished before the abort.
struct AbortTiming {
    double callerMs = -1;
    double workerMs = -1;
};

AbortTiming TimeAbort(const Setup& setup, int delayMs) {
    auto drive = std::make_unique<ShellFolderTreeStoreRemote>(false, setup.cache);
    ITreeStoreRemote::Out call;
    if (Failed(drive->ListSubItems(setup.folder, 0, 1 << 30, kSortTitle, call))) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const Clock::time_point start = Clock::now();
    drive->Abort(call.Get());
    call->Wait(kWaitForever);
    AbortTiming timing;
    timing.callerMs = MillisSince(start);
    if (call->State() != AsyncState::Cancelled) return {};
    drive.reset();  // returns once the worker has stopped
    timing.workerMs = MillisSince(start);
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS [listing|abort]]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string part = argc > 3 ? argv[3] : "";
    const Setup setup = MakeSetup(argv[1]);

    if (part != "abort") {
        double bestWall = -1;
        double bestCpu = -1;
        int32_t items = 0;
        for (int i = 0; i < runs; ++i) {
            const Timing timing = TimeSortedListing(setup, items);
            if (timing.wallMs < 0) {
                std::fprintf(stderr, "listing %s failed\n", argv[1]);
                return 1;
            }
            bestWall = bestWall < 0 ? timing.wallMs : std::min(bestWall, timing.wallMs);
            bestCpu = bestCpu < 0 ? timing.cpuMs : std::min(bestCpu, timing.cpuMs);
        }
        std::printf("items=%d\n", items);
        std::printf("listing_wall_ms=%.1f\n", bestWall);
        std::printf("listing_cpu_ms=%.1f\n", bestCpu);
    }
    if (part != "listing") {
        double worstCaller = -1;
        std::vector<double> workerTimes;
        for (int delay : {1, 10, 25, 50, 75, 100, 150, 200, 300, 400}) {
            for (int i = 0; i < runs; ++i) {
                const AbortTiming timing = TimeAbort(setup, delay);
                if (timing.workerMs < 0) continue;
                worstCaller = std::max(worstCaller, timing.callerMs);
                workerTimes.push_back(timing.workerMs);
            }
        }
        std::sort(workerTimes.begin(), workerTimes.end());
        std::printf("aborts=%zu\n", workerTimes.size());
        std::printf("abort_caller_worst_ms=%.2f\n", worstCaller);
        if (!workerTimes.empty()) {
            std::printf("abort_worker_median_ms=%.2f\n", workerTimes[workerTimes.size() / 2]);
            std::printf("abort_worker_worst_ms=%.2f\n", workerTimes.back());
        }
    }
    return 0;
}
