#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harbolinth {

// What a part mail says about its attachment and the whole file it belongs to, in header
// fields that readers of the older layout pass over (the Subject, boundary and attachment
// stay as they were):
//   X-Harbolinth-Part-SHA256: 64 hex digits, the SHA-256 of the attachment's content
//   X-Harbolinth-File-SHA256: the SHA-256 of the whole original file
//   X-Harbolinth-File-Size:   its size in bytes, decimal
//   X-Harbolinth-File-Time:   its last modification, Unix seconds with up to 7 decimals
// Each field is optional; mails of earlier versions carry none.
struct StoredFileFacts {
    std::string partSha256;  // lower-case hex, empty when not given
    std::string fileSha256;  // lower-case hex, empty when not given
    std::optional<uint64_t> fileSize;
    std::optional<uint64_t> fileTime;  // FILETIME (UTC)

    bool Empty() const;
    // One "Name: value" line ending in CR LF for each field given.
    std::string HeaderLines() const;
    // Takes a header field when it is one of the four (name in any letter case) and its
    // value is well-formed; false otherwise.
    bool Take(std::string_view name, std::string_view value);
    // The fields of lines as HeaderLines writes them.
    static StoredFileFacts FromHeaderLines(std::string_view lines);

    friend bool operator==(const StoredFileFacts&, const StoredFileFacts&) = default;
};

}  // namespace harbolinth
