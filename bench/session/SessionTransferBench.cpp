// One file up to the mailbox and back down again through the whole program: the login of a
// session, the job manager, both drives (7-Zip packing, SMTP, POP3, MIME, joining).
//
//   session_transfer_bench upload FILE BLOCK_MB
//       sends FILE as the account's upload would; prints upload_ms= (from the start of the
//       transfer to its end) and temp_peak_bytes= (the most the account's Temp held).
//   session_transfer_bench download NAME OUT_DIR
//       lists the mailbox and downloads the stored file NAME into OUT_DIR; prints list_ms=,
//       download_ms= and disk_peak_bytes= (the most Temp and OUT_DIR held together).
//   session_transfer_bench purge
//       deletes every mail of the mailbox.
//
// The account: HARBOLINTH_BENCH_ADDRESS, its password in HARBOLINTH_BENCH_PASSWORD, the
// servers HARBOLINTH_TEST_MAIL_HOST with HARBOLINTH_TEST_POP3S_PORT and
// HARBOLINTH_TEST_SUBMISSIONS_PORT (implicit TLS). The program runs in a throwaway home.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session/Session.h"
#include "mail/pop3/POP3.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobManager.h"

namespace {

namespace fs = std::filesystem;
using namespace harbolinth;
using Clock = std::chrono::steady_clock;

// Records, under one lock, the last failing job result and the ids of families that have ended, so
// the bench thread can block until its family is done while the job manager reports events.
class FamilyWaiter : public JobFamilyEventListener {
public:
    // Events that name a job only feed lastError_, and a later failure overwrites an earlier one.
    // Only family-level events (job null) of kind Changed whose family is now Completed or Stopped
    // mark the family as ended.
    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind, Verdict,
                          HRESULT hr) override {
        std::lock_guard lock(mutex_);
        if (job && Failed(hr)) lastError_ = hr;
        if (!job && event == FamilyEvent::Changed &&
            (family.state == FamilyState::Completed || family.state == FamilyState::Stopped)) {
            // ended_ is a set, so a family reported as ended twice stays one entry; ids are never
            // removed.
            ended_.insert(family.id);
            changed_.notify_all();
        }
    }
    // The predicate is checked before the first wait, so this returns at once if the family ended
    // between ResumeFamily and this call. It waits for good if the family never reaches Completed
    // or Stopped.
    void WaitEnded(int32_t id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_.count(id) > 0; });
    }
    // The last failing HRESULT of any job of any family, or S_OK if none has failed.
    HRESULT LastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> ended_;
    HRESULT lastError_ = S_OK;
};

// Reads a required variable. An unset or empty value ends the program with status 2 instead of
// returning.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "%s is not set\n", name);
        std::exit(2);
    }
    return value;
}

// POP3 and SMTP share one host over implicit TLS (ssl = 1). blockSize stays in megabytes. atoi
// turns a non-numeric port into 0.
AccountRecord BenchAccount(int32_t blockMb) {
    AccountRecord account;
    account.userName = Env("HARBOLINTH_BENCH_ADDRESS");
    account.password = Env("HARBOLINTH_BENCH_PASSWORD");
    account.pop3Server = Env("HARBOLINTH_TEST_MAIL_HOST");
    account.pop3Port = std::atoi(Env("HARBOLINTH_TEST_POP3S_PORT").c_str());
    account.smtpServer = account.pop3Server;
    account.smtpPort = std::atoi(Env("HARBOLINTH_TEST_SUBMISSIONS_PORT").c_str());
    account.ssl = 1;
    account.blockSize = blockMb;
    account.compress = 0;
    return account;
}

// Samples how many bytes the files under some folders take together, every few
// milliseconds from its making to its end, and keeps the most.
class DiskPeak {
public:
    // The sampling thread starts in the initializer list. sampler_ is declared last, so folders_,
    // done_ and peak_ are already built when the thread first reads them.
    explicit DiskPeak(std::vector<fs::path> folders)
        : folders_(std::move(folders)), sampler_([this] { Sample(); }) {}
    ~DiskPeak() { Stop(); }
    // peak_ is read only after the join, so it no longer races with the sampler. Calling this
    // again, as the destructor does, skips the join and returns the same peak.
    uint64_t Stop() {
        done_ = true;
        if (sampler_.joinable()) sampler_.join();
        return peak_;
    }

private:
    // Each pass adds up the sizes of the regular files under every folder and keeps the largest
    // sum, then sleeps 2 ms. For example, a pass that finds 3 MB in Temp and 1 MB in the output
    // counts 4 MB. A directory error ends that folder's walk for the pass instead of throwing.
    void Sample() {
        while (!done_) {
            uint64_t bytes = 0;
            for (const fs::path& folder : folders_) {
                std::error_code error;
                for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
                     it.increment(error)) {
                    std::error_code sizeError;
                    if (it->is_regular_file(sizeError)) bytes += it->file_size(sizeError);
                }
            }
            peak_ = std::max(peak_, bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<fs::path> folders_;
    std::atomic<bool> done_{false};
    uint64_t peak_ = 0;
    std::thread sampler_;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A home of its own, so the program's folders and "Temp" start empty and go afterwards.
class ThrowawayHome {
public:
    // The process id in the name keeps concurrent runs apart, and remove_all clears leftovers from
    // an earlier run with the same id. HOME and the XDG variables are set here, before any Session
    // is built in main's commands, so the settings folders resolve inside this home.
    ThrowawayHome() : path_(fs::temp_directory_path() / ("harbolinth-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_ / "Desktop");
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    }
    // remove_all deletes the hard link and the symlink themselves, not the linked file or the
    // contents of OUT_DIR.
    ~ThrowawayHome() { fs::remove_all(path_); }
    fs::path Desktop() const { return path_ / "Desktop"; }

private:
    fs::path path_;
};

class Bench {
public:
    // The listener is added before Start, so no family event can come before the waiter is
    // registered. A refused login ends the program with status 1.
    explicit Bench(int32_t blockMb)
        : account_(BenchAccount(blockMb)),
          session_(SettingsFolders::FromEnvironment(), Session::Options{{}, "bench job store passphrase", false}) {
        if (session_.Login(account_) != 0) {
            std::fprintf(stderr, "login refused\n");
            std::exit(1);
        }
        session_.Jobs().AddListener(&waiter_);
        session_.Jobs().Start();
    }
    // Detaches waiter_ before it and session_ are destroyed.
    ~Bench() { session_.Jobs().RemoveListener(&waiter_); }

    // Builds a family holding one FileJob, resumes it and blocks until it ends. The block size
    // goes from megabytes to bytes by shifting left 20, for example 5 << 20 = 5242880. The id is
    // read before the move because family is null afterwards. Only Completed counts as success; a
    // stopped family prints the last job error.
    bool Transfer(TreeStore& from, TreeStore& to, bool download, const ItemInfo& source,
                  const ContainerInfo& folder) {
        JobManager& jobs = session_.Jobs();
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &from, &to, download);
        family->sourcePath = source.path;
        family->destinationPath = folder.path;
        family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), source, folder,
                                                         static_cast<uint32_t>(account_.blockSize) << 20));
        const int32_t id = family->id;
        jobs.AddFamily(std::move(family));
        jobs.ResumeFamily(id);
        waiter_.WaitEnded(id);
        if (jobs.FindFamily(id)->state == FamilyState::Completed) return true;
        std::fprintf(stderr, "transfer stopped: 0x%08X\n", static_cast<unsigned>(waiter_.LastError()));
        return false;
    }

    ContainerInfo AccountFolder() {
        ContainerInfo folder;
        session_.MailboxTree().GetContainerInfo(session_.AccountFolderPath(), folder);
        return folder;
    }

    std::vector<ItemInfo> ListMailbox() {
        TreeStore& tree = session_.MailboxTree();
        ContainerInfo folder = AccountFolder();
        // Drops the cached children first, so the counts are not an earlier listing.
        tree.ForgetChildren(folder);
        const auto counts = tree.GetChildCounts(folder, false);
        std::vector<ItemInfo> items;
        for (int32_t i = 0; i < counts.items; ++i) {
            auto child = tree.GetChildInfo(folder, i, false, false);
            // Children without info are skipped.
            if (child.info) items.push_back(static_cast<ItemInfo&>(*child.info));
        }
        return items;
    }

    Session& session() { return session_; }
    const AccountRecord& account() const { return account_; }

private:
    AccountRecord account_;
    Session session_;
    FamilyWaiter waiter_;
};

int Upload(const fs::path& file, int32_t blockMb, const ThrowawayHome& home) {
    const std::string name = file.filename().string();
    // A hard link puts the file on the Desktop without copying its bytes. create_hard_link throws
    // if FILE is on another filesystem than the temp directory.
    fs::create_hard_link(file, home.Desktop() / name);
    Bench bench(blockMb);
    ItemInfo source;
    source.name = platform::Utf8ToUtf16(name);
    source.path = u"/" + source.name;
    source.size = fs::file_size(file);
    // Sampling starts after the login, so only the transfer's use of Temp is counted. The elapsed
    // time is taken before Stop so the join is not timed.
    DiskPeak temp({fs::path(bench.session().LocalDrive().GetWorkingFolder())});
    const auto start = Clock::now();
    if (!bench.Transfer(bench.session().LocalTree(), bench.session().MailboxTree(), false, source,
                        bench.AccountFolder())) {
        return 1;
    }
    const double ms = MsSince(start);
    std::printf("upload_ms=%.0f temp_peak_bytes=%llu\n", ms,
                static_cast<unsigned long long>(temp.Stop()));
    return 0;
}

int Download(const std::string& name, const fs::path& output, const ThrowawayHome& home) {
    // The symlink makes the local destination "/out/" land in OUT_DIR.
    fs::create_directory_symlink(fs::absolute(output), home.Desktop() / "out");
    Bench bench(5);
    auto start = Clock::now();
    const auto items = bench.ListMailbox();
    std::printf("list_ms=%.0f\n", MsSince(start));
    for (const ItemInfo& item : items) {
        // Only the first complete item with this exact name is downloaded. Incomplete copies are
        // passed over.
        if (item.name != platform::Utf8ToUtf16(name) || item.incomplete) continue;
        ContainerInfo folder;
        folder.name = u"out";
        folder.path = u"/out/";
        // Samples Temp and OUT_DIR together, so a peak includes parts still in Temp plus the
        // joined file.
        DiskPeak disk({fs::path(bench.session().LocalDrive().GetWorkingFolder()), output});
        start = Clock::now();
        if (!bench.Transfer(bench.session().MailboxTree(), bench.session().LocalTree(), true, item, folder)) {
            return 1;
        }
        const double ms = MsSince(start);
        std::printf("download_ms=%.0f parts=%zu disk_peak_bytes=%llu\n", ms, item.parts.size(),
                    static_cast<unsigned long long>(disk.Stop()));
        return 0;
    }
    std::fprintf(stderr, "%s is not (wholly) in the mailbox\n", name.c_str());
    return 1;
}

// Works without a Session: a bare POP3 client keeps its index file on the throwaway Desktop. POP3
// carries out deletions only at QUIT, so the exit status comes from Quit and the results of Delete
// are not checked.
int Purge(const ThrowawayHome& home) {
    const AccountRecord account = BenchAccount(5);
    POP3 pop3;
    if (pop3.Configure(account.pop3Server, account.pop3Port, account.userName, account.password,
                       (home.Desktop() / "purge-index.xml").string(), 1, nullptr) != 0 ||
        pop3.Refresh() != 0) {
        std::fprintf(stderr, "purge: the mailbox cannot be listed\n");
        return 1;
    }
    MailIndex index;
    pop3.GetIndex(index);
    for (const auto& mail : index) pop3.Delete(mail.Number());
    return pop3.Quit() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // Built before any command runs, so every command works inside it and it is removed when main
    // returns. Upload and download need exactly two arguments, purge none.
    ThrowawayHome home;
    if (command == "upload" && argc == 4) return Upload(argv[2], std::atoi(argv[3]), home);
    if (command == "download" && argc == 4) return Download(argv[2], argv[3], home);
    if (command == "purge" && argc == 2) return Purge(home);
    std::fprintf(stderr,
                 "usage: session_transfer_bench upload FILE BLOCK_MB | download NAME OUT_DIR | purge\n");
    return 2;
}
