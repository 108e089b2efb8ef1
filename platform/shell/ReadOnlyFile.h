#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace harbolinth::platform {

// A regular file opened for reading byte ranges.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // 0 or errno. Only regular files open: a directory gives EISDIR, and a pipe, socket
    // or device gives EINVAL, since reading one could block for ever or never end.
    int Open(const std::string& path);

    // Size when the file was opened.
    uint64_t Size() const { return size_; }

    // Reads up to count bytes at offset; got is short only at the end of the file.
    int ReadAt(uint64_t offset, unsigned char* buffer, size_t count, size_t& got) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace harbolinth::platform
