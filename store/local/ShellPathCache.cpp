/*
 * Builds a tree of ShellPathNode once and then only reads it: the constructor adds the computer
 * node with each drive, home and documents when they are directories, and then the desktop's own
 * folders. Resolve walks a store path down that tree and joins segments literally once it leaves
 * the tree. MapFileSystemPath goes the other way, through the computer node's drives. fixedCount_
 * must be set before the desktop's folders join root_, since IsFixedName reads it while they are
 * added.
 */
#include "store/local/ShellPathCache.h"

#include <algorithm>

#include "infra/log/LogMgr.h"
#include "platform/TextCodec.h"
#include "platform/shell/DirectoryReader.h"
#include "platform/shell/FileOperations.h"

namespace harbolinth {
namespace {

bool IsWithin(std::string_view path, std::string_view folder) {
    // With "/" as folder, the general test would need path[1] to be '/', so every absolute path is
    // taken here. For "/mnt", "/mnt" and "/mnt/a" are within and "/mnt2/x" is not.
    if (folder == "/") return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Empty segments never reach this test; ResolveSegments skips them first, so "a//b" resolves like
// "a/b".
bool IsRefusedSegment(std::u16string_view segment) {
    return segment == u"." || segment == u".." || segment.find(u'\0') != std::u16string_view::npos;
}

std::unique_ptr<ShellPathNode> MakeNode(std::string_view displayName, std::string path) {
    return std::make_unique<ShellPathNode>(platform::Utf8ToUtf16(displayName), std::move(path));
}

}  // namespace

ShellPathCache::ShellPathCache(platform::ShellNamespace shellNamespace)
    : namespace_(std::move(shellNamespace)) {
    // Uncached segments right under the root are therefore joined onto the desktop folder.
    root_.parsePath = namespace_.desktop;

    auto computer = MakeNode(platform::ShellNamespace::kComputerName,
                             std::string(platform::kComputerParseName));
    // Read before the node is moved into root_.
    computerName_ = computer->displayName;
    for (const platform::ShellDrive& drive : namespace_.Drives()) {
        auto node = MakeNode(drive.displayName, drive.path);
        // Drives sit at depth 2, so their sub-folders come in at 3 = kDepth and are not read
        // further.
        AddSubFolders(*node, 3);
        computer->children.push_back(std::move(node));
    }
    root_.children.push_back(std::move(computer));

    if (platform::IsDirectory(namespace_.home)) {
        root_.children.push_back(MakeNode(platform::ShellNamespace::kHomeName, namespace_.home));
    }
    if (platform::IsDirectory(namespace_.documents)) {
        root_.children.push_back(MakeNode(namespace_.DocumentsName(), namespace_.documents));
    }
    // The computer node is always index 0 and its drives are already filled, so the loop starts at
    // 1. The desktop's folders go in after this count, so FixedNodes never includes them.
    fixedCount_ = root_.children.size();
    for (size_t i = 1; i < fixedCount_; ++i) AddSubFolders(*root_.children[i], 2);
    AddSubFolders(root_, 1);
}

const ShellPathCache& ShellPathCache::Instance() {
    // A function-local static: C++ makes its construction happen once, even on concurrent first
    // calls.
    static const ShellPathCache cache(platform::ShellNamespace::FromEnvironment());
    return cache;
}

std::span<const std::unique_ptr<ShellPathNode>> ShellPathCache::FixedNodes() const {
    return {root_.children.data(), fixedCount_};
}

bool ShellPathCache::IsFixedName(std::u16string_view name) const {
    const auto fixed = FixedNodes();
    return std::any_of(fixed.begin(), fixed.end(),
                       [&](const auto& node) { return node->displayName == name; });
}

// Adds the sub-folders of `parent` as nodes at `depth` below the desktop, and theirs
// below them down to kDepth. Links are not folders here, so no link loop is followed.
void ShellPathCache::AddSubFolders(ShellPathNode& parent, int depth) {
    platform::DirectoryReader reader;
    // A folder that cannot be opened keeps no children; what lies below it is reached only by
    // literal segments.
    if (reader.Open(parent.parsePath) != 0) return;
    std::vector<std::string> names;
    std::string_view name;
    platform::EntryType type;
    while (reader.Next(name, type)) {
        if (type == platform::EntryType::Directory) names.emplace_back(name);
    }
    // Plain byte order of the UTF-8 names, which is also the order in which FindChild meets
    // case-insensitive matches.
    std::sort(names.begin(), names.end());
    for (const std::string& folder : names) {
        auto node = MakeNode(folder, platform::JoinPath(parent.parsePath, folder));
        // Skipped before recursing, so the left-out folder's subtree is never read.
        if (&parent == &root_ && IsFixedName(node->displayName)) continue;
        if (depth < kDepth) AddSubFolders(*node, depth + 1);
        parent.children.push_back(std::move(node));
    }
}

ShellPathCache::Target ShellPathCache::Resolve(std::u16string_view storePath) const {
    Target target = ResolveSegments(storePath);
    LogMgr& log = LogMgr::Instance();
    if (log.IsTraceEnabled()) LogTrace(log, "", "Path: %s", target.path.c_str());
    return target;
}

ShellPathCache::Target ShellPathCache::ResolveSegments(std::u16string_view storePath) const {
    Target target;
    target.path = root_.parsePath;
    const ShellPathNode* node = &root_;
    size_t pos = 0;
    // "<=" lets the last segment run: find gives npos there, which min clamps to size, and pos
    // then becomes size + 1. For "/a/b" the segments are "", "a" and "b"; a trailing "/" adds only
    // an empty segment.
    while (pos <= storePath.size()) {
        const size_t slash = std::min(storePath.find(u'/', pos), storePath.size());
        const std::u16string_view segment = storePath.substr(pos, slash - pos);
        pos = slash + 1;
        if (segment.empty()) continue;
        // Counts the refused segment too, so a refused result reports its depth.
        ++target.depth;
        if (IsRefusedSegment(segment)) return {E_INVALIDARG, false, {}, target.depth};
        // Once a segment misses the cache, node stays null and every later segment is joined
        // literally.
        const ShellPathNode* child = node ? node->FindChild(segment) : nullptr;
        if (child) {
            node = child;
            target.computer = child->IsComputer();
            target.path = target.computer ? std::string() : child->parsePath;
            continue;
        }
        // Under the computer node only the cached drives have a path; appending the
        // segment to nothing would make a path relative to the working directory.
        if (target.computer) return {E_INVALIDARG, false, {}, target.depth};
        // Example: with "X" uncached under a home node at "/h", "/<home>/X/y" becomes "/h/X", then
        // "/h/X/y".
        target.path = platform::JoinPath(target.path, platform::Utf16ToUtf8(segment));
        node = nullptr;
    }
    return target;
}

std::u16string ShellPathCache::MapStorePath(std::u16string_view storePath) const {
    return platform::Utf8ToUtf16(Resolve(storePath).path);
}

std::u16string ShellPathCache::MapFileSystemPath(std::u16string_view fileSystemPath) const {
    const std::string path = platform::Utf16ToUtf8(fileSystemPath);
    const auto fixed = FixedNodes();
    const auto computer = std::find_if(fixed.begin(), fixed.end(),
                                       [](const auto& node) { return node->IsComputer(); });
    // Relative or empty input, or a cache without the computer node, has no store path.
    if (path.empty() || path.front() != '/' || computer == fixed.end()) return {};
    const ShellPathNode* best = nullptr;
    for (const auto& drive : (*computer)->children) {
        // Two mounts may share a last name; only the one the name finds can be named.
        if (!IsWithin(path, drive->parsePath) ||
            (*computer)->FindChild(drive->displayName) != drive.get()) {
            continue;
        }
        // The longest matching mount wins: for "/mnt/usb/a", drive "/mnt/usb" beats drive "/".
        if (!best || drive->parsePath.size() > best->parsePath.size()) best = drive.get();
    }
    if (!best) return {};
    std::string_view rest(path);
    // Drops the mount path and its separator. min covers a path equal to the mount, leaving rest
    // empty. "/mnt/usb/a/b" under "/mnt/usb" leaves "a/b"; under "/" only the leading slash goes.
    rest.remove_prefix(best->parsePath == "/" ? 1
                                              : std::min(best->parsePath.size() + 1, rest.size()));
    return u"/" + (*computer)->displayName + u"/" + best->displayName + u"/" +
           platform::Utf8ToUtf16(rest);
}

}  // namespace harbolinth
