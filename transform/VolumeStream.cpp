#include "transform/VolumeStream.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "infra/log/LogMgr.h"
#include "platform/EventWait.h"
#include "transform/ArchiverDriver.h"
#include "transform/SevenZipStart.h"

namespace harbolinth {

namespace {

constexpr std::string_view kSource = "VolumeStream";
// The archive's fixed start header, then the stored data, then its closing header, which
// holds the name, times, attributes and checksums: a hundred bytes or two for one file, more
// with a long name. The bounds are wide on purpose; a count that cannot be told goes the slow
// way, a wrong one would fail the upload.
constexpr uint64_t kStartHeaderBytes = 32;
constexpr uint64_t kLeastClosingHeaderBytes = 16;
constexpr uint64_t kMostClosingHeaderBytes = 2048;
constexpr uint64_t kMostClosingHeaderBytesPerNameByte = 8;
constexpr uint64_t kCipherBlock = 16;

uint64_t VolumesFor(uint64_t bytes, uint64_t volumeBytes) {
    return (bytes + volumeBytes - 1) / volumeBytes;
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

int32_t VolumeStream::ExpectedCount(uint64_t size, bool withPassword, size_t nameBytes,
                                    uint64_t volumeBytes) {
    if (volumeBytes == 0) return 0;
    const uint64_t data =
        withPassword ? (size + kCipherBlock - 1) / kCipherBlock * kCipherBlock : size;
    const uint64_t least = kStartHeaderBytes + data + kLeastClosingHeaderBytes;
    const uint64_t most = kStartHeaderBytes + data + kMostClosingHeaderBytes +
                          kMostClosingHeaderBytesPerNameByte * nameBytes;
    const uint64_t count = VolumesFor(least, volumeBytes);
    if (count != VolumesFor(most, volumeBytes) || count > INT32_MAX) return 0;
    return static_cast<int32_t>(count);
}

VolumeStream::VolumeStream(int32_t count, std::string stem)
    : count_(count), stem_(std::move(stem)), whole_(count, false), sent_(count, false) {}

VolumeStream::~VolumeStream() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.Set();
    if (watcher_.joinable()) watcher_.join();
    // A part never sent still holds plain content; the staging folder goes with its files.
}

int VolumeStream::Prepare(const std::string& folder) {
    return staging_.Create(folder, "pack");
}

std::string VolumeStream::ArchivePath() const {
    return staging_.GetPath() + "/" + stem_;
}

std::string VolumeStream::VolumePath(int32_t part) const {
    char number[16];
    std::snprintf(number, sizeof number, ".%03d", part + 1);
    return ArchivePath() + number;
}

std::vector<std::string> VolumeStream::Files() const {
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(count_));
    for (int32_t part = 0; part < count_; ++part) files.push_back(VolumePath(part));
    return files;
}

HRESULT VolumeStream::Start(const std::vector<std::string>& argv, const std::string& password) {
    inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.IsValid()) return HResultFromSystemError(errno);
    // A finished volume is renamed into its name: that is the moment to look.
    if (::inotify_add_watch(inotify_.Get(), staging_.GetPath().c_str(), IN_MOVED_TO) < 0) {
        return HResultFromSystemError(errno);
    }
    if (int error = StartSevenZip(child_, argv, password)) return HResultFromSystemError(error);
    running_ = true;
    watcher_ = std::thread([this] { Watch(); });
    return S_OK;
}

std::vector<int32_t> VolumeStream::SendingOrder() const {
    std::vector<int32_t> order;
    order.reserve(static_cast<size_t>(count_));
    for (int32_t part = 1; part < count_; ++part) order.push_back(part);
    order.push_back(0);
    return order;
}

HRESULT VolumeStream::WaitForPart(int32_t part, platform::Event& stop) {
    if (part < 0 || part >= count_) return E_INVALIDARG;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (whole_[static_cast<size_t>(part)]) return S_OK;
            if (Failed(failure_)) return failure_;
        }
        if (platform::WaitAny({&stop, &changed_}, platform::kInfinite) == 0) return E_ABORT;
    }
}

void VolumeStream::PartSent(int32_t part) {
    if (part < 0 || part >= count_) return;
    {
        // The file goes before the part counts as sent: 7-Zip is let go on only once the
        // working folder has room again.
        std::lock_guard lock(mutex_);
        if (sent_[static_cast<size_t>(part)]) return;
        ::unlink(VolumePath(part).c_str());
        sent_[static_cast<size_t>(part)] = true;
    }
    wake_.Set();
}

bool VolumeStream::IsHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void VolumeStream::Watch() {
    std::unique_lock lock(mutex_);
    while (Survey(lock)) {
        lock.unlock();
        pollfd fds[3] = {{inotify_.Get(), POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0},
                         {child_.ExitFd(), POLLIN, 0}};
        // Without a pidfd, 7-Zip's end is looked for now and then.
        const int timeout = child_.ExitFd() < 0 ? 50 : -1;
        ::poll(fds, child_.ExitFd() < 0 ? 2 : 3, timeout);
        char events[4096];
        while (::read(inotify_.Get(), events, sizeof events) > 0) {
        }
        wake_.TryConsume();
        lock.lock();
    }
}

bool VolumeStream::Survey(std::unique_lock<std::mutex>& lock) {
    if (closing_) {
        // Ending a stopped 7-Zip: SIGKILL reaches it all the same.
        lock.unlock();
        child_.Kill();
        lock.lock();
        running_ = false;
        return false;
    }
    const bool ended = child_.Wait(nullptr, 0) == platform::ChildProcess::WaitStatus::Exited;
    for (int32_t part = 1; part < count_; ++part) {
        if (!whole_[static_cast<size_t>(part)] && Exists(VolumePath(part))) {
            whole_[static_cast<size_t>(part)] = true;
        }
    }
    if (ended) {
        running_ = false;
        held_ = false;
        failure_ = Verify();
        if (Succeeded(failure_)) whole_[0] = true;
        changed_.Set();
        return false;
    }
    Pace();
    changed_.Set();
    return true;
}

HRESULT VolumeStream::Verify() const {
    if (child_.ExitCode() != 0) {
        std::string output = child_.Output();
        std::erase(output, '\b');
        LogWarn(LogMgr::Instance(), kSource, "Pack: 7-Zip ended with %d: %s", child_.ExitCode(),
                output.c_str());
        return kArchiverFailed;
    }
    int32_t made = 0;
    for (int32_t part = 0; part < count_; ++part) {
        if (sent_[static_cast<size_t>(part)] || Exists(VolumePath(part))) ++made;
    }
    if (made == count_ && !Exists(VolumePath(count_))) return S_OK;
    // The file changed while it was packed, or 7-Zip's headers are not what was reckoned:
    // the mails already sent carry a count that this set does not have.
    LogWarn(LogMgr::Instance(), kSource, "Pack of %s: the volumes are not the %d announced",
            stem_.c_str(), static_cast<int>(count_));
    return kArchiverFailed;
}

void VolumeStream::Pace() {
    int32_t waiting = 0;
    for (int32_t part = 1; part < count_; ++part) {
        if (whole_[static_cast<size_t>(part)] && !sent_[static_cast<size_t>(part)]) ++waiting;
    }
    const bool hold = waiting >= kWindow;
    if (hold == held_ || !running_) return;
    // The child leads its process group; 7-Zip's threads all stop with it.
    if (::kill(child_.Pid(), hold ? SIGSTOP : SIGCONT) == 0) held_ = hold;
}

}  // namespace harbolinth
