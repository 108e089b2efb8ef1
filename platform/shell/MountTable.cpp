/*
 * Turns the text of a mountinfo table into mount-point and type pairs, then filters them down to
 * what a user browses. Parse cuts the text into lines and splits each line on spaces. It finds the
 * "-" field that ends the optional fields and decodes the mount point (field 4) and the type (the
 * field after the "-") with Unescape. IsUserVisible then checks an entry against the virtual types
 * and the private trees, letting /run/media through first.
 */
#include "platform/shell/MountTable.h"

#include <algorithm>
#include <iterator>

namespace harbolinth::platform {
namespace {

// Compared whole, not by prefix, so a type such as "fuse.sshfs" is not caught by the "fuse.*"
// entries here.
constexpr std::string_view kVirtualTypes[] = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",     "cgroup2",      "configfs",
    "debugfs",    "devpts",      "devtmpfs",  "efivarfs",   "fusectl",      "fuse.gvfsd-fuse",
    "fuse.lxcfs", "fuse.portal", "hugetlbfs", "mqueue",     "nfsd",         "nsfs",
    "proc",       "pstore",      "ramfs",     "rpc_pipefs", "securityfs",   "selinuxfs",
    "sysfs",      "tmpfs",       "tracefs",   "rootfs",     "fuse.snapfuse"};

constexpr std::string_view kPrivateTrees[] = {
    "/proc", "/sys",     "/dev", "/run", "/var/lib/docker", "/var/lib/containers",
    "/snap", "/var/snap"};

// The prefix must end at a path boundary: "/proc" matches "/proc" and "/proc/1" but not
// "/processes".
bool IsBelow(std::string_view path, std::string_view tree) {
    return path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/');
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Only a backslash followed by three octal digits is decoded: "\040" gives 0*64 + 4*8 + 0 = 32, a
// space; any other backslash is copied as it stands.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                            ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Runs of spaces count as one separator, so no field is ever empty; tabs are not separators.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        // find gives npos when no space is left; min turns that into the line's end.
        const size_t end = std::min(line.find(' ', pos), line.size());
        if (end > pos) fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

}  // namespace

std::vector<MountEntry> MountTable::Parse(std::string_view mountInfo) {
    std::vector<MountEntry> entries;
    size_t lineStart = 0;
    while (lineStart < mountInfo.size()) {
        size_t lineEnd = mountInfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = mountInfo.size();
        const auto fields = SplitFields(mountInfo.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        // id parent major:minor root mount-point options [optional...] - type source ...
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        // A "-" at index 6 or later guarantees that fields[4], the mount point, exists, and a
        // field must follow the "-" for the type; blank or short lines are skipped.
        if (separator == fields.end() || separator - fields.begin() < 6 ||
            separator + 1 == fields.end()) {
            continue;
        }
        entries.push_back({Unescape(fields[4]), Unescape(*(separator + 1))});
    }
    return entries;
}

bool MountTable::IsUserVisible(const MountEntry& entry) {
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') return false;
    const auto* type = std::find(std::begin(kVirtualTypes), std::end(kVirtualTypes), entry.fsType);
    if (type != std::end(kVirtualTypes)) return false;
    // Checked before the private trees because /run, and so /run/media, is one of them.
    if (IsBelow(entry.mountPoint, "/run/media")) return true;
    return std::none_of(std::begin(kPrivateTrees), std::end(kPrivateTrees),
                        [&](std::string_view tree) { return IsBelow(entry.mountPoint, tree); });
}

}  // namespace harbolinth::platform
