/*
 * Derives the private folder that one download's parts live in, and creates, commits, marks and
 * removes the files inside it. The folder name is a hash of the destination, the remote key and
 * the UTF-8 item name, so the same three values always lead to the same folder. A part is created
 * empty under its pending name, filled by the caller, and renamed onto its final name by
 * CommitPart. HasPart sees only final names. Packed items use the archiver's volume names, and
 * plain items use "<n>.part".
 */
#include "store/local/DownloadParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/TextCodec.h"
#include "platform/shell/FileOperations.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kPartMode = 0600;
// Beside the parts; no part is named so.
constexpr std::string_view kKeepMark = "keep-parts";

// FNV-1a: a stable name for a key that may be longer than a file name can be. Only the
// downloads of one account's working folder share the space.
uint64_t NameHash(std::string_view key) {
    // Each byte is XORed into the hash and then multiplied, so both the bytes and their order
    // change the result.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

DownloadParts::DownloadParts(const std::string& workingFolder, const std::string& destination,
                             const ItemInfo& item)
    : packed_(item.packed != 0) {
    std::string key = destination;
    // The NUL separators keep ("ab", "c") and ("a", "bc") from forming the same key.
    key += '\0';
    key += item.remoteKey;
    key += '\0';
    key += platform::Utf16ToUtf8(item.name);
    char hex[17];
    // Exactly 16 zero-padded hex digits. The 17th byte holds snprintf's terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(NameHash(key)));
    folder_ = platform::JoinPath(workingFolder, std::string(kFolderPrefix) + hex);
}

std::string DownloadParts::PathOf(int32_t part) const {
    return platform::JoinPath(folder_, packed_ ? ArchiverDriver::VolumeFileName(part)
                                               : std::to_string(part) + ".part");
}

std::string DownloadParts::PendingPathOf(int32_t part) const {
    return platform::JoinPath(folder_, std::to_string(part) + ".pending");
}

int DownloadParts::Prepare() const {
    if (::mkdir(folder_.c_str(), kFolderMode) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat status {};
    if (::lstat(folder_.c_str(), &status) != 0) return errno;
    // lstat does not follow a link, so an existing entry is accepted only if it is a real
    // directory owned by the effective user.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return EEXIST;
    return 0;
}

int DownloadParts::CreatePendingFile(int32_t part) const {
    const std::string path = PendingPathOf(part);
    // A file left over from an earlier attempt is removed first, because O_EXCL below would
    // otherwise fail on it.
    const int removed = platform::RemoveFile(path);
    if (removed != 0 && removed != ENOENT) return removed;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPartMode);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

bool DownloadParts::HasPart(int32_t part) const {
    struct stat status {};
    return ::lstat(PathOf(part).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool DownloadParts::KeepsParts() const {
    struct stat status {};
    return ::lstat(platform::JoinPath(folder_, kKeepMark).c_str(), &status) == 0;
}

int DownloadParts::KeepParts() const {
    const int fd = ::open(platform::JoinPath(folder_, kKeepMark).c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPartMode);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int DownloadParts::CommitPart(int32_t part) const {
    // rename replaces a final part that is already there with the new pending file.
    return ::rename(PendingPathOf(part).c_str(), PathOf(part).c_str()) == 0 ? 0 : errno;
}

void DownloadParts::RemovePending(int32_t part) const {
    platform::RemoveFile(PendingPathOf(part));
}

int DownloadParts::Remove() const {
    const int error = platform::RemoveTree(folder_);
    // A missing folder counts as already removed.
    return error == ENOENT ? 0 : error;
}

}  // namespace harbolinth
