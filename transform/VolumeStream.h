#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/UniqueFd.h"
#include "store/PartSource.h"
#include "transform/StagingFolder.h"

namespace harbolinth {

// 7-Zip storing one file into volumes while the volumes it has finished are already mailed.
//
// 7-Zip writes each volume under its name + ".tmp" and renames it once it is done; it never
// comes back to one, except to the first, whose start header it writes last. So volume n
// (n >= 2) is whole as soon as its own name appears, and the first only once 7-Zip has ended
// well: the parts go out as 1, 2 ... count - 1, and part 0 last.
//
// 7-Zip reads the file from a pipe that this stream fills, and only as far as the working
// folder has room: beside the first volume, at most kWindow volumes' worth of the others and
// kReadAhead bytes, whatever the sender does and however late this stream's thread gets to
// run. 7-Zip, waiting for its input, writes nothing meanwhile. The volume count goes into
// every mail's Subject before the last volume is written, so the caller tells it in advance
// (ExpectedCount); a set that comes out otherwise, or a file that changes while it is read,
// fails rather than reach the mailbox under a wrong count.
class VolumeStream : public PartSource {
public:
    static constexpr int32_t kWindow = 2;
    // 7-Zip renames a finished volume only once it writes the next, and it reads its input a
    // mebibyte at a time: the window reaches that far into the next volume, so that the
    // volumes in it are whole (and hashed) before the sender comes to them.
    static constexpr uint64_t kReadAhead = 1 << 20;

    // The number of volumes of volumeBytes that 7-Zip makes when it stores one file of size
    // bytes, named with nameBytes bytes of UTF-8, with or without a password (AES pads the
    // data to 16 bytes). 0 when that cannot be told in advance: the archive's closing header,
    // whose size is known only roughly, could fall on either side of a volume boundary.
    static int32_t ExpectedCount(uint64_t size, bool withPassword, size_t nameBytes,
                                 uint64_t volumeBytes);

    // The SHA-256 (hex) of a file; empty when it cannot be read, or once stop answers true.
    using Hasher = std::function<std::string(const std::string& path,
                                             const std::function<bool()>& stop)>;

    // count volumes of volumeBytes named stem + ".001" ... in a hidden folder of its own
    // under folder. With a hasher, each finished volume but the first is hashed on the
    // stream's thread before it is handed out (PartSha256), and HashFileAlongside can be
    // asked for.
    VolumeStream(int32_t count, std::string stem, uint64_t volumeBytes, Hasher hasher = {});
    ~VolumeStream() override;
    VolumeStream(const VolumeStream&) = delete;
    VolumeStream& operator=(const VolumeStream&) = delete;

    // Makes the folder the volumes go to. 0 or an errno.
    int Prepare(const std::string& folder);
    // The archive name to give 7-Zip, in that folder.
    std::string ArchivePath() const;
    // The volumes' paths, part n at index n; they exist one after another.
    std::vector<std::string> Files() const;
    // Runs 7-Zip with argv, which reads the file from its input and writes ArchivePath: the
    // password first when there is one, then size bytes of source. The file's times go with
    // it. S_OK, or the failure to start it.
    HRESULT Start(const std::vector<std::string>& argv, const std::string& password,
                  platform::UniqueFd source, uint64_t size);

    std::vector<int32_t> SendingOrder() const override;
    HRESULT WaitForPart(int32_t part, platform::Event& stop) override;
    void PartSent(int32_t part) override;
    std::string PartSha256(int32_t part) const override;

    // Hashes the file at path on a thread of its own while 7-Zip packs it, for FileSha256.
    void HashFileAlongside(const std::string& path);
    HRESULT FileSha256(platform::Event& stop, std::string& digest) override;

    // Whether 7-Zip waits at the moment for the file's next bytes because the parts before
    // them have not been sent yet.
    bool IsHeld() const;

private:
    std::string VolumePath(int32_t part) const;
    void Watch();
    // Takes in what 7-Zip has done since the last look; false once there is nothing more to
    // watch. Called with the lock held.
    bool Survey(std::unique_lock<std::mutex>& lock);
    bool Closing() const;
    // Hands out the volumes 7-Zip has finished since the last look, each hashed first.
    // Called without the lock.
    void TakeFinishedVolumes();
    // After 7-Zip ended: the failure, if the set is not the one announced.
    HRESULT Verify() const;
    // How far into the file 7-Zip may read now. Called with the lock held.
    uint64_t FeedLimit() const;
    // Whether 7-Zip is given more of the file now; sets held_. Called with the lock held.
    bool WantsInput();
    // Passes the next bytes of the file, as many as the pipe and limit take.
    void Feed(uint64_t limit);
    // The whole file went: 7-Zip sees its end, and a file longer than told fails the set.
    void EndInput();
    // Writes the password line and waits until 7-Zip has read it: the file's bytes follow on
    // the same input, and must not be taken for the rest of the line.
    void PassPassword();

    const int32_t count_;
    const std::string stem_;
    const uint64_t volumeBytes_;
    const Hasher hasher_;
    StagingFolder staging_;
    platform::ChildProcess child_;
    std::thread fileHasher_;
    platform::UniqueFd inotify_;
    platform::UniqueFd source_;
    platform::UniqueFd input_;  // the pipe 7-Zip reads the file from
    uint64_t size_ = 0;
    std::string password_;
    std::thread watcher_;
    platform::Event wake_{false, false};     // a part was sent, or the stream goes
    platform::Event changed_{false, false};  // a part became whole, or 7-Zip ended

    mutable std::mutex mutex_;
    std::vector<bool> whole_;
    std::vector<bool> sent_;
    std::vector<std::string> digests_;
    bool fileHashAsked_ = false;
    bool fileHashed_ = false;
    std::string fileSha256_;
    int32_t nextWhole_ = 1;   // the first of parts 1 ... count - 1 not known whole yet
    int32_t nextUnsent_ = 1;  // the first of them not sent yet
    uint64_t fed_ = 0;        // bytes of the file passed to 7-Zip
    // The file was not passed on whole as it was measured: it changed, or a read failed.
    bool sourceUnread_ = false;
    bool running_ = false;
    bool held_ = false;
    bool closing_ = false;
    HRESULT failure_ = S_OK;
};

}  // namespace harbolinth
