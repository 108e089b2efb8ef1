#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// One folder near the top of the local namespace, as the path cache keeps it.
class ShellPathNode {
public:
    ShellPathNode() = default;
    ShellPathNode(std::u16string displayName, std::string parsePath)
        : displayName(std::move(displayName)), parsePath(std::move(parsePath)) {}

    bool IsComputer() const;

    // The child a store path segment names. Display names match without regard to case,
    // but a child of exactly that name wins: names on this file system may differ in case
    // alone, and "a" must not lead into "A".
    const ShellPathNode* FindChild(std::u16string_view segment) const;

    std::u16string displayName;
    // The folder's file-system path as the file system spells it, or the computer node's
    // parsing name, which is no path.
    std::string parsePath;
    std::vector<std::unique_ptr<ShellPathNode>> children;
};

}  // namespace harbolinth
