#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

#include "platform/shell/FileStatus.h"

namespace harbolinth::platform {

enum class EntryType {
    Directory,  // a real directory, never a link to one
    Link,       // a symbolic link, whatever it points at (or nothing)
    File,       // anything else: regular files, pipes, devices, sockets
};

// Reads one directory entry by entry, in the order the file system keeps them. The type
// of an entry comes from the directory itself where the file system records it, so a
// pass that only sorts folders from files costs no stat per entry.
class DirectoryReader {
public:
    DirectoryReader() = default;
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // 0, or the errno of opening the directory.
    int Open(const std::string& path);

    // The next entry other than "." and "..". The name stays valid until the next call.
    // False at the end, or on a read error (Error() then tells it). An entry that vanished
    // before its type could be learnt is skipped.
    bool Next(std::string_view& name, EntryType& type);
    int Error() const { return error_; }

    // Status of an entry of this directory, following a link. 0 or errno.
    int Stat(const char* name, FileStatus& status) const;

private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

}  // namespace harbolinth::platform
