#include "store/local/DownloadCompletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "infra/log/LogMgr.h"
#include "mail/mime/Sha256.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "platform/shell/DirectoryReader.h"
#include "platform/shell/FileOperations.h"
#include "store/AsyncResult.h"
#include "store/local/LocalFileErrors.h"
#include "store/local/VolumeRelease.h"
#include "store/local/WorkingFolder.h"
#include "transform/ArchiverDriver.h"
#include "transform/StagingFolder.h"

namespace harbolinth {
namespace {

constexpr const char* kSourceName = "ShellFolderTreeStoreRemote";
// The joined content of a plain download inside its staging folder.
constexpr std::string_view kJoinedName = "content";
constexpr size_t kCopyBufferSize = 256 * 1024;

class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return fd_; }
    // 0 or the errno of closing, which is where a delayed write error shows.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int AppendFile(const std::string& from, int toFd, Sha256& hash) {
    const FileHandle source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return errno;
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (const int error = WriteAll(toFd, buffer.data(), static_cast<size_t>(got))) {
            return error;
        }
        hash.Update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

bool IsRealDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The names of a folder, read before anything in it moves.
int FolderNames(const std::string& folder, std::vector<std::string>& names) {
    platform::DirectoryReader reader;
    if (const int error = reader.Open(folder)) return error;
    std::string_view name;
    platform::EntryType type;
    while (reader.Next(name, type)) names.emplace_back(name);
    return reader.Error();
}

// Whether moving everything in from into to would meet something in the way: a file where
// a folder goes or the other way round, always; a file of the same name unless overwrite.
// Folders present on both sides are looked into. 0, EEXIST for a clash, or an errno.
int FindClash(const std::string& from, const std::string& to, bool overwrite) {
    std::vector<std::string> names;
    if (const int error = FolderNames(from, names)) return error;
    for (const std::string& name : names) {
        const std::string source = platform::JoinPath(from, name);
        const std::string target = platform::JoinPath(to, name);
        if (!Exists(target)) continue;
        const bool sourceIsFolder = IsRealDirectory(source);
        if (sourceIsFolder != IsRealDirectory(target)) return EEXIST;
        if (sourceIsFolder) {
            if (const int error = FindClash(source, target, overwrite)) return error;
        } else if (!overwrite) {
            return EEXIST;
        }
    }
    return 0;
}

// Moves one file or folder into place: replacing what has its name only with overwrite.
int MoveEntry(const std::string& source, const std::string& target, bool overwrite) {
    if (!overwrite) return platform::RenameNoReplace(source, target);
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Moves everything in from into to: folders present on both sides are merged; anything else
// replaces what has its name only with overwrite. 0 or the first errno (EEXIST for a file
// that was not to be replaced).
int MergeInto(const std::string& from, const std::string& to, bool overwrite) {
    std::vector<std::string> names;
    if (const int error = FolderNames(from, names)) return error;
    for (const std::string& name : names) {
        const std::string source = platform::JoinPath(from, name);
        const std::string target = platform::JoinPath(to, name);
        if (IsRealDirectory(source) && IsRealDirectory(target)) {
            if (const int error = MergeInto(source, target, overwrite)) return error;
            continue;
        }
        if (const int error = MoveEntry(source, target, overwrite)) return error;
    }
    return 0;
}

bool IsClash(int error) {
    return error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR;
}

void SetModifiedTime(const std::string& path, uint64_t fileTime) {
    // A mail without a readable date gives no time; the moment of download is truer than 1601.
    if (fileTime == 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, platform::UnixFromFileTime(fileTime)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        LogWarn(LogMgr::Instance(), kSourceName, "Time of %s not set: errno %d", path.c_str(),
                errno);
    }
}

std::string ParentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
    secret.clear();
}

}  // namespace

DownloadCompletion::DownloadCompletion(const LocalTransferSettings& settings, const ItemInfo& item,
                                       std::string destination, bool overwrite,
                                       AsyncResult& call)
    : settings_(settings),
      item_(item),
      destination_(std::move(destination)),
      overwrite_(overwrite),
      parts_(settings.workingFolder, destination_, item),
      call_(call) {}

HRESULT DownloadCompletion::CheckDestination(const std::string& destination, const ItemInfo& item,
                                             bool overwrite) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) {
        return errno == ENOENT ? S_OK : HResultFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) return item.packed ? S_OK : E_FILE_EXISTS;
    return overwrite ? S_OK : E_FILE_EXISTS;
}

bool DownloadCompletion::Aborted() const {
    return !call_.IsPending();
}

HRESULT DownloadCompletion::Run() {
    releasing_ = !parts_.KeepsParts();
    const HRESULT hr = Complete();
    // A cancel or a name in the way says nothing about the parts; anything else could
    // fail the same way again, so the next try keeps them all.
    if (Failed(hr) && released_ > 0 && hr != E_ABORT && hr != E_FILE_EXISTS) {
        LogWarn(LogMgr::Instance(), kSourceName,
                "Download of %s failed (0x%08X) after %zu parts were used up: they are fetched again",
                destination_.c_str(), static_cast<unsigned>(hr), released_);
        parts_.KeepParts();
    }
    return hr;
}

HRESULT DownloadCompletion::Complete() {
    if (item_.parts.empty()) return E_FILE_NOT_FOUND;
    if (item_.parts.begin()->first < 0) return E_INVALIDARG;  // the map's smallest part index
    if (item_.packed && !settings_.archiver) return E_UNEXPECTED;
    if (item_.packed && item_.encrypted == 1 && !settings_.passwordPrompt) {
        return kPasswordPromptMissing;
    }

    // Refused before anything is decoded or unpacked.
    if (const HRESULT hr = CheckDestination(destination_, item_, overwrite_); Failed(hr)) {
        return hr;
    }
    // Emptied of what other calls left, whatever happens here.
    const WorkingFolder workingFolder(settings_.workingFolder);
    StagingFolder staging;
    if (const int error = staging.Create(ParentPath(destination_), "download")) {
        return HResultFromErrno(error);
    }
    HRESULT hr = GatherParts(staging.GetPath());
    if (Failed(hr)) return hr;
    if (item_.packed) {
        bool declined = false;
        hr = Extract(staging.GetPath(), declined);
        if (Failed(hr)) return hr;
        if (declined) return RemovePartFiles();
    }
    std::string result;
    hr = TakeResult(staging.GetPath(), result);
    if (Failed(hr)) return hr;
    if (!wholeFileVerified_ && !item_.fileSha256.empty()) {
        if (IsRealDirectory(result)) return ContentMismatch("the whole file");
        const std::string digest = Sha256::OfFile(result, [this] { return Aborted(); });
        if (Aborted()) return E_ABORT;
        if (digest != item_.fileSha256) return ContentMismatch("the whole file");
    }
    SetModifiedTime(result, OwnTime());
    if (Aborted()) return E_ABORT;
    hr = Place(result);
    if (Failed(hr)) return hr;
    return RemovePartFiles();
}

HRESULT DownloadCompletion::GatherParts(const std::string& staging) {
    const std::string joinedPath = platform::JoinPath(staging, kJoinedName);
    FileHandle joined(item_.packed ? -1
                                   : ::open(joinedPath.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!item_.packed && joined.Get() < 0) return HResultFromErrno(errno);
    // Each part was checked against its own hash as it was fetched; the whole file's hash
    // is that of the plain file, or for a packed set (a folder) that of its volumes one
    // after the other.
    Sha256 whole;
    for (const auto& [part, message] : item_.parts) {
        if (Aborted()) return E_ABORT;
        const std::string path = parts_.PathOf(part);
        if (!parts_.HasPart(part)) return E_PARTS_MISSING;
        // The archiver reads the volumes where they lie.
        if (item_.packed) continue;
        // Parts of a plain item follow each other; the usual single part is simply copied.
        if (const int error = AppendFile(path, joined.Get(), whole)) return HResultFromErrno(error);
        // What is joined needs no second copy on the disk.
        if (releasing_ && ::unlink(path.c_str()) == 0) ++released_;
    }
    if (joined.Get() >= 0) {
        if (const int error = joined.Close()) return HResultFromErrno(error);
    }
    if (item_.fileSha256.empty()) return S_OK;
    if (item_.packed) {
        std::vector<std::string> volumes;
        for (const auto& entry : item_.parts) volumes.push_back(parts_.PathOf(entry.first));
        wholeFileVerified_ = Sha256::OfFiles(volumes, [this] { return Aborted(); }) == item_.fileSha256;
        return Aborted() ? E_ABORT : S_OK;
    }
    wholeFileVerified_ = whole.HexDigest() == item_.fileSha256;
    return wholeFileVerified_ ? S_OK : ContentMismatch("the whole file");
}

HRESULT DownloadCompletion::ContentMismatch(const std::string& what) const {
    LogWarn(LogMgr::Instance(), kSourceName, "Download of %s: %s does not match its SHA-256",
            destination_.c_str(), what.c_str());
    return E_CONTENT_MISMATCH;
}

uint64_t DownloadCompletion::OwnTime() const {
    // The file's own time when its mails tell it; else the time it was stored.
    return item_.fileTime != 0 ? item_.fileTime : item_.modifiedTime;
}

bool DownloadCompletion::AskPassword(std::string& password) const {
    Wipe(password);
    return settings_.passwordPrompt(item_.name, password);
}

HRESULT DownloadCompletion::Extract(const std::string& staging, bool& declined) {
    ArchiverDriver& archiver = *settings_.archiver;
    const bool encrypted = item_.encrypted == 1;
    const std::string firstVolume = parts_.PathOf(0);
    std::string password;
    declined = encrypted && !AskPassword(password);
    HRESULT hr = S_OK;
    while (!declined) {
        if (Aborted()) {
            hr = E_ABORT;
            break;
        }
        // The flag is the mailbox drive's as well; it is ours only while this runs.
        const int32_t remembered = archiver.GetUseArchiver();
        archiver.SetUseArchiver(1);
        std::vector<std::string> volumes;
        for (const auto& entry : item_.parts) volumes.push_back(parts_.PathOf(entry.first));
        VolumeRelease release(volumes);
        ArchiverDriver::Watch watch;
        if (releasing_) watch = [&release](pid_t pid) { release.Check(pid); };
        hr = archiver.Unpack(&call_.CompletionEvent(), staging, firstVolume, password,
                             [this](int32_t percent) { call_.SetProgress(percent); }, watch);
        archiver.SetUseArchiver(remembered);
        released_ += release.ReleasedCount();
        if (hr != kArchiveWrongPassword || !encrypted) break;
        declined = !AskPassword(password);
    }
    Wipe(password);
    return declined ? S_OK : hr;
}

HRESULT DownloadCompletion::TakeResult(const std::string& staging, std::string& result) const {
    std::vector<std::string> entries;
    platform::DirectoryReader reader;
    if (const int error = reader.Open(staging)) return HResultFromErrno(error);
    std::string_view name;
    platform::EntryType type;
    while (reader.Next(name, type)) entries.push_back(platform::JoinPath(staging, name));
    if (reader.Error() != 0) return HResultFromErrno(reader.Error());
    // A stored file or folder is one entry; anything else would spill names nobody chose
    // into the destination folder.
    if (entries.size() != 1) {
        LogWarn(LogMgr::Instance(), kSourceName, "Download of %s unpacked to %zu entries",
                destination_.c_str(), entries.size());
        return kArchiveDamaged;
    }
    result = std::move(entries.front());
    return S_OK;
}

HRESULT DownloadCompletion::Place(const std::string& result) const {
    int error = platform::RenameNoReplace(result, destination_);
    if (error == 0) return S_OK;
    if (!IsClash(error)) return HResultFromErrno(error);
    const bool resultIsFolder = IsRealDirectory(result);
    if (resultIsFolder != IsRealDirectory(destination_)) return E_FILE_EXISTS;
    if (!resultIsFolder) {
        error = overwrite_ ? MoveEntry(result, destination_, true) : EEXIST;
    } else {
        // Into a folder of the same name: every clash is known before anything moves.
        error = FindClash(result, destination_, overwrite_);
        if (error == 0) error = MergeInto(result, destination_, overwrite_);
        if (error == 0) SetModifiedTime(destination_, OwnTime());
    }
    if (error == 0) return S_OK;
    if (IsClash(error)) {
        LogWarn(LogMgr::Instance(), kSourceName, "Download of %s: the name is taken",
                destination_.c_str());
        return E_FILE_EXISTS;
    }
    return HResultFromErrno(error);
}

HRESULT DownloadCompletion::RemovePartFiles() const {
    return parts_.Remove() == 0 ? S_OK : E_ACCESSDENIED;
}

}  // namespace harbolinth
