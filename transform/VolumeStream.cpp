#include "transform/VolumeStream.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "infra/log/LogMgr.h"
#include "platform/EventWait.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

namespace {

constexpr std::string_view kSource = "VolumeStream";
// The archive's fixed start header, then the stored data, then its closing header, which
// holds the name, time and checksums: some tens of bytes for one file, more with a long
// name. The bounds are wide on purpose; a count that cannot be told goes the slow
// way, a wrong one would fail the upload.
constexpr uint64_t kStartHeaderBytes = 32;
constexpr uint64_t kLeastClosingHeaderBytes = 16;
constexpr uint64_t kMostClosingHeaderBytes = 2048;
constexpr uint64_t kMostClosingHeaderBytesPerNameByte = 8;
constexpr uint64_t kCipherBlock = 16;
// The pipe 7-Zip reads from: big enough that it seldom waits for this thread, small beside
// a volume.
constexpr int kPipeBytes = 256 * 1024;
// How often to look whether 7-Zip has read the password line.
constexpr int kPasswordLookMs = 1;

uint64_t VolumesFor(uint64_t bytes, uint64_t volumeBytes) {
    return (bytes + volumeBytes - 1) / volumeBytes;
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The bytes written to a pipe that its reader has not taken yet.
int Unread(int pipe) {
    int unread = 0;
    return ::ioctl(pipe, FIONREAD, &unread) == 0 ? unread : 0;
}

// Whether child has ended, without reaping it.
bool HasEnded(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

// Writes to a 7-Zip that has gone answer EPIPE on this thread instead of ending the program.
void BlockPipeSignalOnThisThread() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

// Moves up to length bytes of source at offset into pipe without waiting; the count moved,
// 0 at the file's end, -1 with errno.
ssize_t MoveToPipe(int source, uint64_t offset, int pipe, size_t length) {
    auto at = static_cast<loff_t>(offset);
    const ssize_t moved = ::splice(source, &at, pipe, nullptr, length, SPLICE_F_NONBLOCK);
    if (moved >= 0 || errno != EINVAL) return moved;
    // A file system that cannot splice: through a buffer.
    char buffer[64 * 1024];
    const ssize_t got =
        ::pread(source, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
    if (got <= 0) return got;
    return ::write(pipe, buffer, static_cast<size_t>(got));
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

VolumeStream::VolumeStream(int32_t count, std::string stem, uint64_t volumeBytes, Hasher hasher)
    : count_(count),
      stem_(std::move(stem)),
      volumeBytes_(volumeBytes),
      hasher_(std::move(hasher)),
      whole_(count, false),
      sent_(count, false),
      digests_(count) {}

VolumeStream::~VolumeStream() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.Set();
    if (watcher_.joinable()) watcher_.join();
    if (fileHasher_.joinable()) fileHasher_.join();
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

HRESULT VolumeStream::Start(const std::vector<std::string>& argv, const std::string& password,
                            platform::UniqueFd source, uint64_t size) {
    source_ = std::move(source);
    size_ = size;
    inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.IsValid()) return HResultFromSystemError(errno);
    // A finished volume is renamed into its name: that is the moment to look.
    if (::inotify_add_watch(inotify_.Get(), staging_.GetPath().c_str(), IN_MOVED_TO) < 0) {
        return HResultFromSystemError(errno);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return HResultFromSystemError(errno);
    platform::UniqueFd output(ends[0]);
    input_.Reset(ends[1]);
    ::fcntl(input_.Get(), F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(input_.Get(), F_SETFL, ::fcntl(input_.Get(), F_GETFL) | O_NONBLOCK);
    // 7-Zip stores what its input says of itself: the file's times rather than the pipe's.
    struct stat status {};
    if (::fstat(source_.Get(), &status) == 0) {
        const timespec times[2] = {status.st_atim, status.st_mtim};
        ::futimens(output.Get(), times);
    }
    platform::ChildProcess::Options options;
    options.input = output.Get();
    if (int error = child_.Start(argv, options)) return HResultFromSystemError(error);
    password_ = password;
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
        while (nextUnsent_ < count_ && sent_[static_cast<size_t>(nextUnsent_)]) ++nextUnsent_;
    }
    wake_.Set();
}

bool VolumeStream::IsHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void VolumeStream::PassPassword() {
    if (password_.empty()) return;
    std::string line = password_ + "\n";
    ::explicit_bzero(password_.data(), password_.size());
    password_.clear();
    std::string_view rest = line;
    while (!rest.empty()) {
        pollfd writable{input_.Get(), POLLOUT, 0};
        ::poll(&writable, 1, kPasswordLookMs);
        const ssize_t written = ::write(input_.Get(), rest.data(), rest.size());
        if (written < 0 && errno != EAGAIN && errno != EINTR) break;
        if (written > 0) rest.remove_prefix(static_cast<size_t>(written));
    }
    ::explicit_bzero(line.data(), line.size());
    // 7-Zip asks before it reads the file; a 7-Zip that ended meanwhile reads nothing more.
    while (Unread(input_.Get()) > 0 && !HasEnded(child_.Pid())) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
        }
        ::poll(nullptr, 0, kPasswordLookMs);
    }
}

void VolumeStream::Watch() {
    BlockPipeSignalOnThisThread();
    PassPassword();
    std::unique_lock lock(mutex_);
    while (Survey(lock)) {
        const bool feeding = WantsInput();
        const uint64_t limit = FeedLimit();
        lock.unlock();
        pollfd fds[4] = {{inotify_.Get(), POLLIN, 0},
                         {wake_.ReadFd(), POLLIN, 0},
                         {input_.Get(), static_cast<short>(feeding ? POLLOUT : 0), 0},
                         {child_.ExitFd(), POLLIN, 0}};
        // Without a pidfd, 7-Zip's end is looked for now and then.
        const int timeout = child_.ExitFd() < 0 ? 50 : -1;
        ::poll(fds, child_.ExitFd() < 0 ? 3 : 4, timeout);
        char events[4096];
        while (::read(inotify_.Get(), events, sizeof events) > 0) {
        }
        wake_.TryConsume();
        if (feeding && (fds[2].revents & (POLLOUT | POLLERR))) Feed(limit);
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
    // What 7-Zip finished before it ended counts.
    lock.unlock();
    TakeFinishedVolumes();
    lock.lock();
    if (ended) {
        running_ = false;
        held_ = false;
        failure_ = Verify();
        if (Succeeded(failure_)) whole_[0] = true;
        changed_.Set();
        return false;
    }
    changed_.Set();
    return true;
}

void VolumeStream::TakeFinishedVolumes() {
    // 7-Zip finishes the volumes in order; only this thread moves nextWhole_ on.
    for (int32_t part = nextWhole_; part < count_; part = nextWhole_) {
        const std::string path = VolumePath(part);
        if (!Exists(path)) return;
        // Read while the sender is busy with the part before, not when it comes to this one.
        std::string digest = hasher_ ? hasher_(path, [this] { return Closing(); }) : std::string();
        std::lock_guard lock(mutex_);
        if (closing_) return;
        digests_[static_cast<size_t>(part)] = std::move(digest);
        whole_[static_cast<size_t>(part)] = true;
        ++nextWhole_;
        changed_.Set();
    }
}

bool VolumeStream::Closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

void VolumeStream::HashFileAlongside(const std::string& path) {
    if (!hasher_ || fileHasher_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        fileHashAsked_ = true;
    }
    fileHasher_ = std::thread([this, path] {
        std::string digest = hasher_(path, [this] { return Closing(); });
        std::lock_guard lock(mutex_);
        fileSha256_ = std::move(digest);
        fileHashed_ = true;
        changed_.Set();
    });
}

HRESULT VolumeStream::FileSha256(platform::Event& stop, std::string& digest) {
    digest.clear();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!fileHashAsked_) return S_OK;
            if (fileHashed_) {
                digest = fileSha256_;
                return digest.empty() ? HResultFromSystemError(EIO) : S_OK;
            }
        }
        if (platform::WaitAny({&stop, &changed_}, platform::kInfinite) == 0) return E_ABORT;
    }
}

std::string VolumeStream::PartSha256(int32_t part) const {
    if (part < 0 || part >= count_) return {};
    std::lock_guard lock(mutex_);
    return digests_[static_cast<size_t>(part)];
}

HRESULT VolumeStream::Verify() const {
    if (sourceUnread_) {
        LogWarn(LogMgr::Instance(), kSource,
                "Pack of %s: the file changed or could not be read while it was packed",
                stem_.c_str());
        return kArchiverFailed;
    }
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

uint64_t VolumeStream::FeedLimit() const {
    // 7-Zip's output runs kStartHeaderBytes ahead of its input.
    const uint64_t room =
        (static_cast<uint64_t>(nextUnsent_) + kWindow) * volumeBytes_ + kReadAhead;
    const uint64_t limit = std::min(size_, room - kStartHeaderBytes);
    if (fed_ < limit || nextUnsent_ >= count_ || whole_[static_cast<size_t>(nextUnsent_)]) {
        return limit;
    }
    // The part the sender waits for is not whole although its bytes went: 7-Zip keeps more in
    // its buffers than the window holds (volumes this small). It gets more, a pipe's worth at
    // a look, until that part comes.
    return std::min(size_, fed_ + kPipeBytes);
}

bool VolumeStream::WantsInput() {
    if (!input_.IsValid() || !running_) return false;
    held_ = fed_ >= FeedLimit();
    return !held_;
}

void VolumeStream::Feed(uint64_t limit) {
    const ssize_t moved =
        MoveToPipe(source_.Get(), fed_, input_.Get(), static_cast<size_t>(limit - fed_));
    const int error = moved < 0 ? errno : 0;
    std::lock_guard lock(mutex_);
    if (moved < 0) {
        if (error == EAGAIN || error == EINTR) return;  // the pipe is full after all
        // The file could not be read, or 7-Zip stopped reading: a set that ends here is not
        // the file.
        sourceUnread_ = true;
        input_.Reset();
        return;
    }
    if (moved == 0) sourceUnread_ = true;  // shorter than when it was measured
    fed_ += static_cast<uint64_t>(moved);
    if (moved == 0 || fed_ == size_) EndInput();
}

void VolumeStream::EndInput() {
    char beyond = 0;
    if (!sourceUnread_ && ::pread(source_.Get(), &beyond, 1, static_cast<off_t>(size_)) > 0) {
        sourceUnread_ = true;  // longer than when it was measured
    }
    input_.Reset();
}

}  // namespace harbolinth
