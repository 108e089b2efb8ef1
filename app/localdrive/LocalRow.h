#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "store/ObjectInfo.h"

namespace harbolinth {

// One row of the local list as it is drawn and used: a copy taken from the local tree on
// the pane's worker, so drawing never touches the tree.
struct LocalRow {
    enum Kind : int {
        kParent = 1,    // ".."
        kFolder = 2,    // a folder, or a child that could not be read (empty name)
        kFile = 3,
        kComputer = 4,  // the computer node, whose children are the mounted file systems
    };

    int kind = kFolder;
    QString name;
    uint64_t size = 0;
    bool encrypted = false;
    QString timeText;  // files only
    bool valid = true;  // false for an unfinished download; such a row is never a selection
    int32_t containerKind = 0;
    std::u16string path;  // store path in the local tree
    std::shared_ptr<const ObjectInfo> info;  // what the tree gave; null when unreadable

    bool IsReadable() const { return info != nullptr; }
    bool IsFolderLike() const { return kind == kFolder || kind == kComputer; }
};

// The row for child info (null: the child could not be read).
LocalRow MakeLocalRow(std::unique_ptr<ObjectInfo> info);
LocalRow ParentRow();

// Cell texts shared by the list and its tips.
QString ListSizeText(uint64_t bytes);
// "%04d-%02d-%02d %02d:%02d" in local time.
QString ListTimeText(uint64_t fileTime);

}  // namespace harbolinth
