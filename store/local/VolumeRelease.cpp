#include "store/local/VolumeRelease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "infra/log/LogMgr.h"
#include "platform/process/OpenFiles.h"
#include "platform/process/UniqueFd.h"

namespace harbolinth {
namespace {

constexpr const char* kSourceName = "VolumeRelease";
constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kSignatureHeaderSize = 32;
constexpr size_t kNextHeaderOffsetAt = 12;

// Where the headers at the end start, counted over the whole set; 0 when the first volume
// does not begin with a 7z signature header (nothing is freed then).
uint64_t HeadersStart(const std::string& firstVolume) {
    const platform::UniqueFd file(::open(firstVolume.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char header[kSignatureHeaderSize];
    if (file.Get() < 0 ||
        ::pread(file.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kSignature, sizeof kSignature) != 0) {
        return 0;
    }
    uint64_t offset = 0;
    for (size_t i = 8; i-- > 0;) offset = (offset << 8) | header[kNextHeaderOffsetAt + i];
    return offset > UINT64_MAX - kSignatureHeaderSize ? 0 : kSignatureHeaderSize + offset;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

VolumeRelease::VolumeRelease(const std::vector<std::string>& volumes) {
    if (volumes.empty()) return;
    const uint64_t headers = HeadersStart(volumes.front());
    uint64_t end = 0;
    for (const std::string& path : volumes) {
        struct stat status {};
        Volume volume;
        volume.path = Canonical(path);
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            volume.size = static_cast<uint64_t>(status.st_size);
        }
        end += volume.size;
        volume.beforeHeaders = volume.size > 0 && end <= headers;
        volumes_.push_back(std::move(volume));
    }
}

void VolumeRelease::Check(pid_t pid) {
    while (!stopped_ && released_ < volumes_.size() && volumes_[released_].beforeHeaders) {
        Volume& volume = volumes_[released_];
        // 7-Zip opens the whole set at once: one look over its descriptors finds them all,
        // and from then on only the volume it reads is looked at.
        uint64_t position = 0;
        if (volume.fd < 0 || !platform::OpenFiles::PositionOf(pid, volume.fd, volume.path, position)) {
            volume.fd = -1;
            if (!FindDescriptors(pid)) return;
            continue;
        }
        if (position < volume.size) return;
        // The name goes first, so a volume is either whole under its name or gone; emptying
        // the file then frees its blocks while 7-Zip still holds it open.
        const platform::UniqueFd file(
            ::open(volume.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.Get() < 0 || ::unlink(volume.path.c_str()) != 0) {
            LogWarn(LogMgr::Instance(), kSourceName, "Volume %s not freed: errno %d",
                    volume.path.c_str(), errno);
            stopped_ = true;
            return;
        }
        ++released_;
        if (::ftruncate(file.Get(), 0) != 0) {
            LogWarn(LogMgr::Instance(), kSourceName, "Volume %s kept its blocks: errno %d",
                    volume.path.c_str(), errno);
        }
    }
}

bool VolumeRelease::FindDescriptors(pid_t pid) {
    std::map<std::string, int> held;
    for (const platform::OpenFiles::Entry& entry : platform::OpenFiles::Of(pid)) {
        held.emplace(entry.path, entry.fd);
    }
    bool found = false;
    for (size_t i = released_; i < volumes_.size(); ++i) {
        const auto it = held.find(volumes_[i].path);
        volumes_[i].fd = it == held.end() ? -1 : it->second;
        found = found || (i == released_ && volumes_[i].fd >= 0);
    }
    return found;
}

}  // namespace harbolinth
