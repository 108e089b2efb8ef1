#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// The file names of one folder in item order: by the name shown (without a ".tmp"
// ending), ignoring case, then by the bytes on disk, so that every listing of an
// unchanged folder numbers its items alike. This is also the title order the panes sort
// by, which leaves their sort little to do. The names live in two shared buffers rather
// than a string each, so that sorting a folder of 100,000 files stays cheap.
class FolderItemNames {
public:
    void Add(std::string_view fileName);
    // Sorts in steps of bounded length, asking keepGoing before each; false when it said
    // no, which leaves the order unfinished. A listing stays abortable while it sorts.
    bool Sort(const std::function<bool()>& keepGoing);

    size_t Size() const { return entries_.size(); }
    // The name on disk, NUL-terminated.
    const char* FileName(size_t index) const { return files_.data() + entries_[index].file; }
    std::u16string_view ShownName(size_t index) const;
    // True when the shown name is the file's name without its ".tmp" ending.
    bool IsIncomplete(size_t index) const { return entries_[index].incomplete; }

private:
    struct Entry {
        size_t file = 0;
        size_t shown = 0;  // also where its sort key starts in keys_
        size_t shownLength = 0;
        bool incomplete = false;
    };

    std::string files_;
    std::u16string shownNames_;
    std::u16string keys_;  // the shown names with case folded, compared as plain text
    std::vector<Entry> entries_;
};

}  // namespace harbolinth
