#pragma once

#include <string>
#include <string_view>

#include "platform/shell/FileStatus.h"

namespace harbolinth::platform {

// File operations of the local drive. Each returns 0 or an errno value; none follows a
// symbolic link in the last component unless it says so.

// folder + "/" + name, without doubling a slash at the end of folder.
std::string JoinPath(std::string_view folder, std::string_view name);

// Status of a path, following links.
int StatPath(const std::string& path, FileStatus& status);
bool IsDirectory(const std::string& path);

// Creates a directory. An existing directory counts as success; an existing object that
// is not a directory gives EEXIST.
int MakeDirectory(const std::string& path);

// Deletes a directory with everything below it. A link met on the way is removed itself,
// never followed, so a link to a folder elsewhere cannot make the delete reach there.
// A path that is not a directory is simply unlinked. ENOENT when nothing is there.
int RemoveTree(const std::string& path);

int RemoveFile(const std::string& path);

// Renames without ever replacing: an existing target gives EEXIST.
int RenameNoReplace(const std::string& from, const std::string& to);

// Reads a whole (small) file, such as a /proc table whose size stat cannot tell.
int ReadWholeFile(const std::string& path, std::string& contents);

}  // namespace harbolinth::platform
