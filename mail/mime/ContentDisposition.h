#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harbolinth {

// The value of a Content-Disposition header (RFC 2183), unfolded: the disposition type and
// the file name parameter, given plainly (filename="x"), as an extended value of RFC 2231
// (filename*=utf-8''x) or in numbered sections (filename*0=, filename*1*=).
class ContentDisposition {
public:
    static ContentDisposition Parse(std::string_view value);

    bool IsAttachment() const { return attachment_; }
    // The file name as sent (percent escapes of extended values resolved, no charset
    // conversion); none when the header names no file.
    const std::optional<std::string>& FileName() const { return fileName_; }

private:
    void AddParameter(std::string_view name, std::string_view value);

    bool attachment_ = false;
    std::optional<std::string> fileName_;
    std::optional<std::string> extendedName_;
    std::optional<std::string> sectionedName_;
};

}  // namespace harbolinth
