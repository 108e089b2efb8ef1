#pragma once

// MIME decoding of what the POP3 client fetches:
//   RFC 2045 (base64 content transfer encoding), RFC 2047 (encoded words in headers),
//   RFC 2183 (Content-Disposition), RFC 2231 (extended and sectioned parameter values),
//   RFC 4648 (base64 alphabet), RFC 5322 (header folding), RFC 1939 (the saved RETR reply).

#include <string>
#include <string_view>

#include "store/ResultCodes.h"

namespace harbolinth {

// ExtractAttachment results beyond S_OK, E_FAIL and system errors (0x80070000 + errno).
// The values are the Windows codes ERROR_NOT_FOUND and ERROR_FILE_CORRUPT, which lie above
// every errno and so never meet a system error.
inline constexpr HRESULT E_MIME_NO_ATTACHMENT = MakeHResult(0x80070490u);
inline constexpr HRESULT E_MIME_CORRUPT_ATTACHMENT = MakeHResult(0x80070570u);

class MimeDecoder {
public:
    // Turns a header value as a server returns it (a Subject) into UTF-8, trimmed of spaces
    // at both ends. Folded lines are unfolded first. Encoded words of RFC 2047, B or Q, in
    // any character set iconv knows, are decoded; white space between two of them goes.
    // Encoded words that are malformed or in an unknown character set stay as they were.
    // Text outside encoded words that is not valid UTF-8 is taken as GB18030. The result is
    // always valid UTF-8.
    static std::string DecodeHeader(std::string_view value);

    // The bytes of one encoded word, given its inside: charset "?" letter "?" text. No
    // character set conversion. Without a "?" the input comes back; without a second "?" the
    // text after the first; with a letter other than B or Q (either case) the text.
    static std::string DecodeEncodedWord(std::string_view inside);

    // Writes the base64 attachment of the mail in mailPath (a saved RETR reply, or a plain
    // message) to targetPath, created or truncated. Reads in bounded memory whatever the
    // length of the mail or of its lines. A later attachment in the same mail replaces an
    // earlier one, and the last one decides the result:
    //   S_OK                        the attachment is in the target;
    //   E_MIME_NO_ATTACHMENT        no part with disposition "attachment"; no target made;
    //   E_MIME_CORRUPT_ATTACHMENT   its base64 is broken or it is cut short;
    //   E_FAIL                      its Content-Disposition names an empty file name;
    //   0x80070000 + errno          the mail cannot be read or the target not written.
    // On any failure no target file is left behind by this call.
    static HRESULT ExtractAttachment(const std::string& mailPath, const std::string& targetPath);
};

}  // namespace harbolinth
