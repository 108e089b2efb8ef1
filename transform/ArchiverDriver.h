#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/ResultCodes.h"
#include "transform/ArchiverProgress.h"
#include "transform/CompressionPolicy.h"
#include "transform/VolumeStream.h"

namespace harbolinth {

namespace platform {
class Event;
}

// Results of Pack and Unpack besides S_OK, E_INVALIDARG, E_ABORT (cancelled) and system errors.
// The password does not open the volume set (ERROR_INVALID_PASSWORD); the download asks again.
inline constexpr HRESULT kArchiveWrongPassword = MakeHResult(0x80070056u);
// A volume is missing or damaged (ERROR_FILE_CORRUPT).
inline constexpr HRESULT kArchiveDamaged = MakeHResult(0x80070570u);
// No archiver was located (ERROR_MOD_NOT_FOUND).
inline constexpr HRESULT kArchiverMissing = MakeHResult(0x8007007Eu);
// The archiver reported another failure (ERROR_FUNCTION_FAILED).
inline constexpr HRESULT kArchiverFailed = MakeHResult(0x8007065Bu);

// Drives 7-Zip's console program for packing files into volume sets and back, and empties
// and lists the account's working folder. One object exists for the application.
//
// With a password the volumes are enciphered with AES-256, names included (-mhe=on). The
// password reaches 7-Zip through its standard input, never through its command line, which
// any user can read. A cancelled or failed run leaves nothing behind: 7-Zip writes into a
// hidden folder beside the result, and only a complete result is moved into place.
class ArchiverDriver {
public:
    // Files whose name begins with one of these are neither listed nor deleted.
    static constexpr std::string_view kIgnoredInitials = "~!@#$%^&*_=|";

    ArchiverDriver();
    ~ArchiverDriver();
    ArchiverDriver(const ArchiverDriver&) = delete;
    ArchiverDriver& operator=(const ArchiverDriver&) = delete;

    // Finds the archiver: the program a setting names (a path, or a name looked up on PATH),
    // else "7zz", else "7z" on PATH. 0 when found; -1 when nothing was named and neither is on
    // PATH; otherwise the errno of the failed test of the named program.
    int32_t Locate(std::string_view program = {});
    const std::string& GetProgramPath() const { return program_; }

    // With the use-archiver flag set: packs source (a file or a folder) into volumes of
    // volumeSize ("5120k"; 7-Zip's units b, k, m, g) named archiveBase + ".7z.001", ".002"...,
    // replacing an older set of that name. A non-empty password enciphers data and names.
    // With the flag at 0: copies source to archiveBase. cancel (may be null) ends 7-Zip and
    // gives E_ABORT. E_INVALIDARG for a volume size 7-Zip would refuse or a password holding a
    // line break, E_FILE_NOT_FOUND for a missing source, kArchiverFailed when 7-Zip fails.
    // progress (may be empty) is told 7-Zip's percentage as it moves, on this thread.
    // level: 7-Zip's compression level 0 to 9, or CompressionPolicy::kChoose for ChooseLevel.
    HRESULT Pack(platform::Event* cancel, const std::string& archiveBase, const std::string& source,
                 const std::string& volumeSize, const std::string& password,
                 const ArchiverProgress::Listener& progress = {},
                 int32_t level = CompressionPolicy::kChoose);

    // Stores (level 0) the file source of size bytes as volumes of volumeBytes named name +
    // ".7z.001" ... and hands them out while 7-Zip still works (VolumeStream), when the volume
    // count can be told in advance and is more than one: S_OK with stream set. S_FALSE with
    // no stream when the set must be made whole first (Pack); otherwise Pack's failures.
    // The volumes live in a hidden folder under folder, and go with the stream; hasher (may
    // be empty) hashes each as it is finished.
    HRESULT PackWhileSending(const std::string& folder, const std::string& name,
                             const std::string& source, uint64_t size, uint64_t volumeBytes,
                             const std::string& password, std::shared_ptr<VolumeStream>& stream,
                             const VolumeStream::Hasher& hasher = {});

    // The compression level for packing source: the one the settings force, else what its
    // samples are worth (CompressionPolicy).
    CompressionPolicy::Choice ChooseLevel(const std::string& source) const;
    // A level 0 to 9 that every packing uses; CompressionPolicy::kChoose (the default) lets
    // the samples decide.
    void SetCompressionLevel(int32_t level) { compressionLevel_.store(level); }

    // With the flag set: extracts the volume set whose first volume is archive into the
    // destination folder, overwriting files of the same names. The set is read as 7z only,
    // whatever its content looks like. kArchiveWrongPassword when the password (empty: none)
    // does not open it, kArchiveDamaged for a missing or damaged volume (or one that is no
    // 7z), E_UNSAFE_ARCHIVE when it holds a link, device or FIFO, E_ARCHIVE_TOO_LARGE when it
    // unpacks to more than the unpack limit (7-Zip is stopped then); in all these cases the
    // destination is left as it was. What is placed has no setuid, setgid or world-write
    // bits. With the flag at 0: copies archive to destination, a file path.
    // watch, when given, is called with 7-Zip's process id every few milliseconds while it
    // runs (on this thread).
    using Watch = std::function<void(pid_t)>;
    HRESULT Unpack(platform::Event* cancel, const std::string& destination,
                   const std::string& archive, const std::string& password,
                   const ArchiverProgress::Listener& progress = {}, const Watch& watch = {});

    // Appends folder + "/" + name of every file of the folder, in natural order of the names
    // (volume 2 before volume 10), so part n of an upload is always volume n + 1.
    void ListFiles(const std::string& folder, std::vector<std::string>& list) const;
    // Deletes every file of the folder, stopping at the first that cannot be deleted. Returns
    // whether the last deletion succeeded (true when there was nothing to delete).
    bool DeleteFiles(const std::string& folder) const;

    // The most an archive may unpack to, in bytes; 0 (the default) stands for what is free on
    // the destination's file system less a tenth of it.
    void SetUnpackLimit(uint64_t bytes) { unpackLimit_.store(bytes); }

    // Set at login from the account's compression setting, and by the local drive to 1 before
    // packing what must be packed; only the next login clears it again.
    void SetUseArchiver(int32_t flag) { useArchiver_.store(flag); }
    int32_t GetUseArchiver() const { return useArchiver_.load(); }

    // The name under which a download stores volume partIndex so that 7-Zip finds the set:
    // "archive.7z.001" for part 0.
    static std::string VolumeFileName(int32_t partIndex);

private:
    uint64_t UnpackLimitFor(const std::string& destination) const;

    std::string program_;
    std::atomic<int32_t> useArchiver_{0};
    std::atomic<uint64_t> unpackLimit_{0};
    std::atomic<int32_t> compressionLevel_{CompressionPolicy::kChoose};
};

}  // namespace harbolinth
