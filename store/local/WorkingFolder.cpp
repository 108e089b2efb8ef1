/*
 * Keeps a working folder empty around one transfer and finds the parts an upload left in it. The
 * constructor recreates the folder and empties it. The destructor empties it again unless Keep was
 * called. UploadParts scans the folder for either the plain copy or the numbered 7z volumes of a
 * name, and returns them sorted by volume number. Empty first gathers the names of the entries,
 * then removes each one as a tree, and reports the first removal that failed.
 */
#include "store/local/WorkingFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "config/SettingsFolders.h"
#include "infra/log/LogMgr.h"
#include "platform/shell/DirectoryReader.h"
#include "platform/shell/FileOperations.h"
#include "store/local/DownloadParts.h"

namespace harbolinth {
namespace {

constexpr std::string_view kVolumeInfix = ".7z.";
// 7-Zip numbers volumes from 001 upward and widens the number past 999; nine digits are
// more volumes than any mailbox holds.
constexpr size_t kMaxVolumeDigits = 9;

// The volume number of name.7z.NNN, or 0 when fileName is not a volume of name.
uint32_t VolumeNumber(std::string_view fileName, std::string_view name) {
    // Matching is done by stripping prefixes in turn: with name "a", the file "a.7z.002" becomes
    // ".7z.002", then "002", which gives 2. With the same name, "ab.7z.001" is left as "b.7z.001"
    // after the first strip, so the infix test fails and the result is 0.
    if (!fileName.starts_with(name)) return 0;
    fileName.remove_prefix(name.size());
    if (!fileName.starts_with(kVolumeInfix)) return 0;
    fileName.remove_prefix(kVolumeInfix.size());
    // Nine digits are at most 999,999,999, which fits in uint32_t, so the loop below cannot
    // overflow.
    if (fileName.empty() || fileName.size() > kMaxVolumeDigits) return 0;
    uint32_t number = 0;
    for (char c : fileName) {
        // Any trailing text, such as ".tmp", rejects the file. An all-zero suffix like "000" gives
        // 0 and so also counts as no volume.
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number;
}

}  // namespace

// With an empty path the folder is neither prepared nor emptied, because Empty returns 0 at once.
// Any error from Empty is dropped here.
WorkingFolder::WorkingFolder(std::string path) : path_(std::move(path)) {
    // Made at login; made again here should someone have removed it since.
    if (!path_.empty()) SettingsFolders::PrepareFolder(path_);
    Empty(path_);
}

WorkingFolder::~WorkingFolder() {
    if (!keep_) Empty(path_);
}

std::string WorkingFolder::PathOf(std::string_view name) const {
    return platform::JoinPath(path_, name);
}

std::vector<std::string> WorkingFolder::UploadParts(std::string_view name, bool packed) const {
    std::vector<std::pair<uint32_t, std::string>> found;
    platform::DirectoryReader reader;
    if (reader.Open(path_) != 0) return {};
    std::string_view entry;
    platform::EntryType type;
    while (reader.Next(entry, type)) {
        if (type != platform::EntryType::File) continue;
        // Plain mode gives the one exact match the number 1, so it passes the nonzero filter
        // below. A directory holds at most one such entry.
        const uint32_t number = packed ? VolumeNumber(entry, name) : (entry == name ? 1 : 0);
        if (number != 0) found.emplace_back(number, PathOf(entry));
    }
    // Pairs sort by volume number first and by path second, so the result follows the numbers and
    // not the directory's own order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> parts;
    parts.reserve(found.size());
    for (auto& [number, path] : found) parts.push_back(std::move(path));
    return parts;
}

// A missing folder counts as already empty and returns 0.
int WorkingFolder::Empty(const std::string& path, Scope scope) {
    if (path.empty()) return 0;
    std::vector<std::string> entries;
    {
        // The reader lives only inside this block. All names are collected before anything is
        // removed, so nothing is deleted while the directory is still being read.
        platform::DirectoryReader reader;
        const int error = reader.Open(path);
        if (error != 0) return error == ENOENT ? 0 : error;
        std::string_view name;
        platform::EntryType type;
        while (reader.Next(name, type)) {
            if (scope == Scope::SpareDownloads && DownloadParts::IsPartsFolder(name)) continue;
            entries.push_back(platform::JoinPath(path, name));
        }
        // A read error returns before any removal, so a partial listing is never acted on.
        if (reader.Error() != 0) return reader.Error();
    }
    int firstError = 0;
    for (const std::string& entry : entries) {
        const int error = platform::RemoveTree(entry);
        // An entry that is already gone does not count as a failure. Removal goes on past a
        // failure, and only the first errno is kept.
        if (error != 0 && error != ENOENT && firstError == 0) firstError = error;
    }
    if (firstError != 0) {
        LogWarn(LogMgr::Instance(), "ShellFolderTreeStoreRemote",
                "Working folder %s not emptied: errno %d", path.c_str(), firstError);
    }
    return firstError;
}

}  // namespace harbolinth
