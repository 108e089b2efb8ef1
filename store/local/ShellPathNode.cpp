/*
 * Lets a cached node say whether it is the computer node and find the child a store path segment
 * names.
 */
#include "store/local/ShellPathNode.h"

#include "platform/shell/ShellNamespace.h"
#include "store/SortOrder.h"

namespace harbolinth {

bool ShellPathNode::IsComputer() const {
    return parsePath == platform::kComputerParseName;
}

const ShellPathNode* ShellPathNode::FindChild(std::u16string_view segment) const {
    const ShellPathNode* sameIgnoringCase = nullptr;
    for (const auto& child : children) {
        if (child->displayName == segment) return child.get();
        // Only the first case-insensitive match is kept, so without an exact match the earliest
        // child in order wins.
        if (!sameIgnoringCase && CompareNamesNoCase(child->displayName, segment) == 0) {
            sameIgnoringCase = child.get();
        }
    }
    return sameIgnoringCase;
}

}  // namespace harbolinth
