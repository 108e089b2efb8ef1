#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mime/Base64Decoder.h"
#include "mail/mime/ContentDisposition.h"
#include "mail/mime/MailLineReader.h"
#include "mail/mime/Sha256.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// Finds the base64 attachment in a saved mail and decodes it into a target file, streaming.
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
class AttachmentExtractor {
public:
    // bufferSize bounds the memory for the mail's text (see MailLineReader); lines longer
    // than it are handled in pieces. An empty targetPath writes nothing: the attachment is
    // only decoded and hashed (AttachmentSha256), for a check of what a mailbox holds.
    explicit AttachmentExtractor(std::string targetPath,
                                 size_t bufferSize = MailLineReader::kBufferSize);
    ~AttachmentExtractor();
    AttachmentExtractor(const AttachmentExtractor&) = delete;
    AttachmentExtractor& operator=(const AttachmentExtractor&) = delete;

    // The results of MimeDecoder::ExtractAttachment. One call per extractor.
    HRESULT Extract(const std::string& mailPath);

    // The same for a mail that arrives in pieces (a saved RETR reply as the server sends
    // it): Feed each piece in order, then Finish, which gives the result. Feed is false
    // once the extraction has failed; Finish then gives the failure. One mail per
    // extractor, either by Extract or by Feed.
    bool Feed(std::string_view bytes);
    HRESULT Finish();

    // The SHA-256 of the attachment written to the target (hex, as Sha256 gives it);
    // meaningful once Extract or Finish gave S_OK.
    std::string AttachmentSha256();

    // Hands every piece of decoded attachment to observer as well (a hash of a whole file
    // across its parts). Set before the mail is read.
    void SetDecodedObserver(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }
    // Attachments begun so far: with more than one, the observer saw the bytes of each.
    int AttachmentsBegun() const { return attachmentsBegun_; }

private:
    enum class State { Headers, Body, Skip };

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    HRESULT Drain(MailLineReader& reader);
    HRESULT End();
    HRESULT Handle(const MailLineReader::Piece& piece);
    HRESULT OnHeaderPiece(const MailLineReader::Piece& piece);
    HRESULT EndHeaders();
    void OnBodyPiece(std::string_view text);
    void StartPart(State state, bool atBoundary);
    void EndPart(bool atBoundary);
    void EndField();
    void AppendToField(std::string_view text);
    HRESULT OpenTarget();
    void CloseTarget(bool atBoundary);
    void Flush();
    HRESULT Fail(HRESULT result);

    std::string targetPath_;
    size_t bufferSize_;
    File target_;
    Base64Decoder decoder_;
    std::string decoded_;
    std::unique_ptr<Sha256> attachmentHash_;
    std::function<void(std::string_view)> observer_;
    int attachmentsBegun_ = 0;
    std::unique_ptr<MailLineReader> fedReader_;
    HRESULT fedResult_ = S_OK;
    HRESULT writeResult_ = S_OK;

    State state_ = State::Headers;
    bool partAtBoundary_ = false;
    bool inDisposition_ = false;
    std::string dispositionValue_;
    std::optional<ContentDisposition> disposition_;

    bool targetCreated_ = false;
    bool sawAttachment_ = false;
    HRESULT lastResult_ = S_OK;
};

}  // namespace harbolinth
