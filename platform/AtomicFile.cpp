/*
 * Writes a whole replacement file next to the target under a unique name, flushes and closes it,
 * optionally runs the caller's hook, renames it over the target and flushes the folder. Every
 * failure before the rename removes the temporary file and returns its errno.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process/UniqueFd.h"

namespace harbolinth::platform {
namespace {

// This is the folder that is flushed after the rename: "a/b.txt" gives "a", "/b.txt" gives "/",
// and a bare "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // A write that takes no bytes would loop forever, so it is reported as an I/O error.
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

int Fsync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

int AtomicFile::Replace(const std::string& path, std::string_view bytes,
                        const std::function<void()>& beforeRename) {
    // mkostemp replaces the six X's in place with a unique suffix, so temporary then holds the
    // name needed for the rename or the unlink.
    std::string temporary = path + ".XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.IsValid()) return errno;
    int error = WriteAll(file.Get(), bytes);
    if (error == 0) error = Fsync(file.Get());
    // close reports what the file system could not write (on NFS, say) even after fsync.
    if (::close(file.Release()) != 0 && error == 0) error = errno;
    if (error == 0) {
        if (beforeRename) beforeRename();
        if (std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Without this the rename may still be only in memory when the power goes.
    const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder flush is not reported, because the new file is already in place.
    if (folder.IsValid()) ::fsync(folder.Get());
    return 0;
}

}  // namespace harbolinth::platform
