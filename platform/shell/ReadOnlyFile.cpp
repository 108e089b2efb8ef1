/*
 * Holds one descriptor opened read-only on a regular file. Open replaces any earlier descriptor
 * and records the size, and ReadAt reads by position with pread, so no file offset is moved
 * between calls. The destructor closes whatever is open.
 */
#include "platform/shell/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace harbolinth::platform {

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

int ReadOnlyFile::Open(const std::string& path) {
    // The old descriptor is closed first, so a failed Open leaves the object closed rather than on
    // the old file.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    // Fixed at open: growth after that does not change Size, though ReadAt can still read the new
    // bytes.
    size_ = static_cast<uint64_t>(st.st_size);
    return 0;
}

int ReadOnlyFile::ReadAt(uint64_t offset, unsigned char* buffer, size_t count, size_t& got) const {
    got = 0;
    if (fd_ < 0) return EBADF;
    constexpr auto kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    while (got < count) {
        const uint64_t at = offset + got;
        // at < offset catches offset + got wrapping past 2^64; anything above off_t's maximum
        // cannot be passed to pread.
        if (at < offset || at > kMaxOffset) return EINVAL;
        const ssize_t n = ::pread(fd_, buffer + got, count - got, static_cast<off_t>(at));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace harbolinth::platform
