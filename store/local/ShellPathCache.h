#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/ShellNamespace.h"
#include "store/ResultCodes.h"
#include "store/local/ShellPathNode.h"

namespace harbolinth {

// Translates store paths (display names under "/") into file-system paths and back.
// It mirrors the top three levels of the local namespace: under the desktop, the
// computer node with the mounted file systems and their top folders, the home and
// documents folders, and the desktop's own folders, each two levels down. It is built
// once and never refreshed, so folders made later are reached by literal path segments.
// Read-only after construction: any thread may use it.
class ShellPathCache {
public:
    static constexpr int kDepth = 3;

    // What a store path stands for.
    struct Target {
        HRESULT result = S_OK;  // E_INVALIDARG: the path cannot be mapped
        bool computer = false;  // the computer node, which has no file-system path
        std::string path;       // the file-system path otherwise
        size_t depth = 0;       // segments in the store path; 0 is the root "/"
    };

    // Builds the cache over the given namespace (this reads the disk).
    explicit ShellPathCache(platform::ShellNamespace shellNamespace);
    ShellPathCache(const ShellPathCache&) = delete;
    ShellPathCache& operator=(const ShellPathCache&) = delete;

    // The process's cache over the user's own namespace, built on first use, once.
    static const ShellPathCache& Instance();

    const platform::ShellNamespace& Namespace() const { return namespace_; }
    const ShellPathNode& Root() const { return root_; }
    // The computer node's display name; its store path is "/" + this + "/".
    const std::u16string& ComputerName() const { return computerName_; }

    // The nodes the root shows before the desktop's own folders: the computer node, home
    // and documents. A desktop entry with one of their names is left out of the root,
    // since its store path would lead into the fixed node instead.
    std::span<const std::unique_ptr<ShellPathNode>> FixedNodes() const;
    bool IsFixedName(std::u16string_view name) const;

    // Maps a store path. Segments are matched against the cached display names while
    // they are known, and appended literally below the first one that is not. A segment
    // "." or "..", or one holding a NUL, is refused: store paths arrive from the mailbox,
    // where anyone can send them, and must never address anything above the folder shown.
    // So is an unknown segment right under the computer node, which has no path of its own.
    // The path of a refused store path is empty.
    Target Resolve(std::u16string_view storePath) const;

    // The file-system path of a store path; empty when it has none (the computer node,
    // or a path that cannot be mapped).
    std::u16string MapStorePath(std::u16string_view storePath) const;

    // The store path under the computer node of an absolute file-system path: through
    // the mounted file system that holds it, the deepest one whose display name leads
    // back to it. Empty when no cached mount holds the path.
    std::u16string MapFileSystemPath(std::u16string_view fileSystemPath) const;

private:
    void AddSubFolders(ShellPathNode& parent, int depth);
    Target ResolveSegments(std::u16string_view storePath) const;

    platform::ShellNamespace namespace_;
    ShellPathNode root_;
    size_t fixedCount_ = 0;
    std::u16string computerName_;
};

}  // namespace harbolinth
