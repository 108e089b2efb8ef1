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
        if (got <= 0) return got == 0;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The "pos:" field of an fdinfo file.
bool PositionOf(const std::string& fdinfo, uint64_t& position) {
    std::string text;
    if (!ReadSmallFile(fdinfo, text) || !text.starts_with("pos:")) return false;
    char* end = nullptr;
    position = std::strtoull(text.c_str() + 4, &end, 10);
    return end != text.c_str() + 4;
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
        const std::string fd(name);
        char target[4096];
        const ssize_t length = ::readlink((base + "/fd/" + fd).c_str(), target, sizeof target);
        // Pipes, sockets and the like are no paths.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/') continue;
        Entry entry;
        entry.path.assign(target, static_cast<size_t>(length));
        if (!PositionOf(base + "/fdinfo/" + fd, entry.position)) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace harbolinth::platform
