#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail/mime/Base64Decoder.h"
#include "mail/mime/ContentDisposition.h"
#include "mail/mime/MailLineReader.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// Finds the base64 attachment in the lines of a mail and decodes it, piece by piece, into a
// target; where the lines come from (a saved file, a reply still arriving) is the caller's.
//
// The mail is scanned as a sequence of parts. A part begins at the start of the mail, at a
// boundary line (any line beginning with "--"), or after the "." line that ends a POP3 reply
// (a file may hold an interrupted reply followed by a complete one). A part's headers run to
// its first empty line. A part whose Content-Disposition is "attachment" has its body
// decoded into the target up to the next part; any other body is skipped. Boundaries are
// not matched against the Content-Type: base64 text never contains "--".
//
// An attachment counts as cut short, and so as corrupt, when its headers never reach the
// empty line, or when it began at a boundary and the mail ends before the next one.
class AttachmentScanner {
public:
    // Where the decoded bytes go. Open starts an attachment (a later one in the same mail
    // starts afresh); Close ends it.
    class Target {
    public:
        virtual ~Target() = default;
        virtual HRESULT Open() = 0;
        virtual HRESULT Write(std::string_view bytes) = 0;
        virtual HRESULT Close() = 0;
    };

    explicit AttachmentScanner(Target& target);
    AttachmentScanner(const AttachmentScanner&) = delete;
    AttachmentScanner& operator=(const AttachmentScanner&) = delete;

    // One piece of a line. A failure (the target could not be opened, an empty file name)
    // ends the scan with that result.
    HRESULT Take(const MailLineReader::Piece& piece);
    // The end of the mail: the results of MimeDecoder::ExtractAttachment.
    HRESULT Finish();

private:
    enum class State { Headers, Body, Skip };

    HRESULT OnHeaderPiece(const MailLineReader::Piece& piece);
    HRESULT EndHeaders();
    void OnBodyPiece(std::string_view text);
    void StartPart(State state, bool atBoundary);
    void EndPart(bool atBoundary);
    void EndField();
    void AppendToField(std::string_view text);
    void CloseTarget(bool atBoundary);
    void Flush();

    Target& target_;
    Base64Decoder decoder_;
    std::string decoded_;
    HRESULT writeResult_ = S_OK;

    State state_ = State::Headers;
    bool partAtBoundary_ = false;
    bool inDisposition_ = false;
    std::string dispositionValue_;
    std::optional<ContentDisposition> disposition_;

    bool sawAttachment_ = false;
    HRESULT lastResult_ = S_OK;
};

}  // namespace harbolinth
