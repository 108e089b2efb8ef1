/*
 * Finds how far another process has got in the regular files it holds open, reading nothing but
 * /proc. Of lists /proc/PID/fd through DirectoryReader, resolves each descriptor's link with
 * LinkOf and takes its offset from the matching fdinfo file with ReadPosition. PositionOf repeats
 * those two steps for one descriptor. A descriptor whose link or fdinfo cannot be read is left out
 * rather than failing the whole call.
 */
#include "platform/process/OpenFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/process/UniqueFd.h"
#include "platform/shell/DirectoryReader.h"

namespace harbolinth::platform {
namespace {

// A /proc file read with plain reads: the process may end while it is read.
bool ReadSmallFile(const std::string& path, std::string& text) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) return false;
    char buffer[512];
    text.clear();
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error other than EINTR gives false. Only end of file gives true, with text
        // holding everything read.
        if (got <= 0) return got == 0;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The "pos:" field of an fdinfo file.
bool ReadPosition(const std::string& fdinfo, uint64_t& position) {
    std::string text;
    if (!ReadSmallFile(fdinfo, text) || !text.starts_with("pos:")) return false;
    char* end = nullptr;
    // strtoull skips the tab after the colon: for "pos:\t1024\nflags:..." position is 1024 and end
    // stops at the newline.
    position = std::strtoull(text.c_str() + 4, &end, 10);
    // With no digits, end stays at the start of the number, so such a file counts as unreadable.
    return end != text.c_str() + 4;
}

// What /proc/PID/fd/FD names.
bool LinkOf(const std::string& base, int fd, std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink((base + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    // readlink adds no terminator and cuts long targets silently. A length that fills the whole
    // buffer may have been cut, so it is refused.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    path.assign(target, static_cast<size_t>(length));
    return true;
}

}  // namespace

std::vector<OpenFiles::Entry> OpenFiles::Of(pid_t pid) {
    std::vector<Entry> entries;
    const std::string base = "/proc/" + std::to_string(pid);
    DirectoryReader reader;
    if (reader.Open(base + "/fd") != 0) return entries;
    std::string_view name;
    EntryType type;
    while (reader.Next(name, type)) {
        Entry entry;
        // The entries of an fd directory are descriptor numbers, so atoi gives the descriptor.
        entry.fd = std::atoi(std::string(name).c_str());
        // Pipes, sockets and the like are no paths.
        if (!LinkOf(base, entry.fd, entry.path) || entry.path.front() != '/') continue;
        // The descriptor may close between the two reads. It is then dropped rather than reported
        // with a stale offset.
        if (!ReadPosition(base + "/fdinfo/" + std::to_string(entry.fd), entry.position)) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool OpenFiles::PositionOf(pid_t pid, int fd, const std::string& path, uint64_t& position) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string held;
    if (!LinkOf(base, fd, held) || held != path) return false;
    return ReadPosition(base + "/fdinfo/" + std::to_string(fd), position);
}

}  // namespace harbolinth::platform
