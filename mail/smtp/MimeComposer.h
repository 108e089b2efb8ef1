#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// The pieces of the one message layout this program sends (RFC 5322 header, RFC 2045/2046
// multipart/mixed with the fixed boundary "#BOUNDARY#"): the header block, an empty text
// part, one base64 attachment, the closing boundary. Every mail of a stored file has had
// exactly these bytes around its attachment; readers look for them, so they stay as they are.
class MimeComposer {
public:
    static constexpr std::string_view kBoundary = "#BOUNDARY#";

    // From, To and Cc (addresses joined by ","; the Cc line is there even when empty),
    // Subject (SubjectEncoder), Date, an empty X-Mailer, extraLines (whole header lines,
    // each ending in CR LF), MIME-Version and Content-type, and the empty line that ends the
    // header.
    static std::string HeaderBlock(std::string_view from, const std::vector<std::string>& to,
                                   const std::vector<std::string>& cc, std::string_view subject,
                                   std::string_view date, std::string_view extraLines = {});

    // The opener of the text part, which has no content.
    static std::string_view TextPartOpener();

    // The opener of the attachment part, naming fileName in name= and filename=. A name of
    // printable ASCII without quote or backslash goes in as it is. Any other name (UTF-8,
    // or one that would break the quoting or the header) is written the way mail programs
    // write and read it: name="=?UTF-8?B?...?=" (RFC 2047 words) in Content-Type and
    // filename*=UTF-8''%..  (RFC 2231, in numbered sections on folded lines when long) in
    // Content-Disposition.
    static std::string AttachmentPartOpener(std::string_view fileName);

    // "\r\n--#BOUNDARY#--", after the attachment's text (which ends in a line break).
    static std::string_view ClosingBoundary();
    // The end of the data, RFC 5321 4.1.1.4.
    static std::string_view EndOfData();

    // True when the name can stand in a quoted parameter as it is.
    static bool IsPlainFileName(std::string_view fileName);
};

}  // namespace harbolinth
