/*
 * Extracts a mail's attachment to a file, or only hashes it when there is no target path. Lines
 * come from a MailLineReader, read from a file by Extract or pushed in through Feed and then
 * Finish. Handle runs a per-part state machine: a "." line or a line starting with "--" ends the
 * part and starts a header section. In that section the Content-Disposition field is unfolded and
 * parsed. An attachment body is decoded into decoded_ and flushed in blocks to the file, the hash
 * and the observer. End reports the outcome of the last part closed, and Fail deletes a target it
 * created.
 */
#include "mail/mime/AttachmentExtractor.h"

#include <cctype>
#include <cerrno>
#include <utility>

#include "mail/mime/MimeDecoder.h"

namespace harbolinth {
namespace {

// Decoded bytes are written in blocks of this size.
constexpr size_t kWriteBlock = 64 * 1024;
// A Content-Disposition value longer than this is not read further; real ones are short.
constexpr size_t kMaxFieldLength = 16 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The prefix must be lowercase, because only the text's bytes are lowered.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The value after "Content-Disposition:" (blanks allowed before the colon), if the line
// starts that field.
std::optional<std::string_view> DispositionValue(std::string_view line) {
    constexpr std::string_view kName = "content-disposition";
    if (!StartsWithNoCase(line, kName)) return std::nullopt;
    // Example: "Content-Disposition : attachment" gives " attachment"; "Content-Dispositionx:"
    // gives none, since the byte after the name must be a blank or the colon.
    size_t pos = kName.size();
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != ':') return std::nullopt;
    return line.substr(pos + 1);
}

bool IsClosingBoundary(const MailLineReader::Piece& piece) {
    std::string_view text = piece.text;
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    // A closing boundary is a whole line of at least four bytes that ends in "--" after trailing
    // blanks are trimmed; "----" qualifies.
    return piece.lineEnd && text.size() >= 4 && text.substr(text.size() - 2) == "--";
}

// When errno was left at zero, EIO stands in, so a failure never maps to a success code.
HRESULT LastSystemError() { return HResultFromSystemError(errno != 0 ? errno : EIO); }

}  // namespace

AttachmentExtractor::AttachmentExtractor(std::string targetPath, size_t bufferSize)
    : targetPath_(std::move(targetPath)), bufferSize_(bufferSize) {}

AttachmentExtractor::~AttachmentExtractor() = default;

HRESULT AttachmentExtractor::Extract(const std::string& mailPath) {
    errno = 0;
    const File mail(std::fopen(mailPath.c_str(), "rb"));
    if (!mail) return LastSystemError();
    MailLineReader reader(mail.get(), bufferSize_);
    if (const HRESULT result = Drain(reader); Failed(result)) return Fail(result);
    if (reader.Failed()) return Fail(HResultFromSystemError(EIO));
    return End();
}

// The reader may take only part of the bytes, so the loop feeds the rest after draining its
// pieces. fedResult_ keeps the first failure, and later calls return false.
bool AttachmentExtractor::Feed(std::string_view bytes) {
    if (!fedReader_) fedReader_ = std::make_unique<MailLineReader>(bufferSize_);
    while (Succeeded(fedResult_) && !bytes.empty()) {
        bytes.remove_prefix(fedReader_->Feed(bytes));
        if (const HRESULT result = Drain(*fedReader_); Failed(result)) fedResult_ = Fail(result);
    }
    return Succeeded(fedResult_);
}

HRESULT AttachmentExtractor::Finish() {
    // Creating the reader here lets an empty feed end with E_MIME_NO_ATTACHMENT.
    if (!fedReader_) fedReader_ = std::make_unique<MailLineReader>(bufferSize_);
    if (Failed(fedResult_)) return fedResult_;
    fedReader_->EndOfInput();
    if (const HRESULT result = Drain(*fedReader_); Failed(result)) return Fail(result);
    return End();
}

std::string AttachmentExtractor::AttachmentSha256() {
    // Empty until an attachment is opened; after that, the hash of the last attachment begun.
    return attachmentHash_ ? attachmentHash_->HexDigest() : std::string();
}

HRESULT AttachmentExtractor::Drain(MailLineReader& reader) {
    MailLineReader::Piece piece;
    while (reader.Next(piece)) {
        if (const HRESULT result = Handle(piece); Failed(result)) return result;
    }
    return S_OK;
}

HRESULT AttachmentExtractor::End() {
    // A part still open is closed as cut off by the end of the mail.
    EndPart(false);
    if (!sawAttachment_) return E_MIME_NO_ATTACHMENT;
    if (Failed(lastResult_)) return Fail(lastResult_);
    return S_OK;
}

HRESULT AttachmentExtractor::Handle(const MailLineReader::Piece& piece) {
    if (piece.lineStart && piece.lineEnd && piece.text == ".") {
        EndPart(false);
        StartPart(State::Headers, false);
        return S_OK;
    }
    // Any line starting with "--" counts as a boundary. A closing one makes the lines that follow
    // be skipped; any other begins a header section.
    if (piece.lineStart && piece.text.substr(0, 2) == "--") {
        EndPart(true);
        StartPart(IsClosingBoundary(piece) ? State::Skip : State::Headers, true);
        return S_OK;
    }
    switch (state_) {
    case State::Headers:
        return OnHeaderPiece(piece);
    case State::Body:
        OnBodyPiece(piece.text);
        return S_OK;
    case State::Skip:
        return S_OK;
    }
    return S_OK;
}

HRESULT AttachmentExtractor::OnHeaderPiece(const MailLineReader::Piece& piece) {
    const std::string_view text = piece.text;
    // A piece that does not begin a line continues a line the reader split, and it belongs to the
    // field in progress.
    if (!piece.lineStart) {
        if (inDisposition_) AppendToField(text);
        return S_OK;
    }
    // A line whose first byte is a carriage return counts as empty, as a bare CR line would.
    if (text.empty() || text.front() == '\r') return EndHeaders();
    if (IsBlank(text.front())) {
        // Unfolding: the continuation joins its field, line break removed, blank kept.
        if (inDisposition_) AppendToField(text);
        return S_OK;
    }
    // A new field ends the previous one. Only Content-Disposition is collected, and a later one
    // replaces an earlier one.
    EndField();
    if (const auto value = DispositionValue(text)) {
        inDisposition_ = true;
        AppendToField(*value);
    }
    return S_OK;
}

HRESULT AttachmentExtractor::EndHeaders() {
    EndField();
    if (!disposition_ || !disposition_->IsAttachment()) {
        state_ = State::Skip;
        return S_OK;
    }
    const auto& name = disposition_->FileName();
    // An explicitly empty file name fails the whole extraction through Handle and Fail, while a
    // missing name is accepted.
    if (name && name->empty()) return E_FAIL;
    const HRESULT opened = OpenTarget();
    if (Failed(opened)) return opened;
    sawAttachment_ = true;
    state_ = State::Body;
    return S_OK;
}

void AttachmentExtractor::OnBodyPiece(std::string_view text) {
    // After a write error or a broken decoder, the remaining body is ignored; CloseTarget reports
    // the failure.
    if (Failed(writeResult_) || decoder_.IsBroken()) return;
    decoder_.Feed(text, decoded_);
    if (decoded_.size() >= kWriteBlock) Flush();
}

void AttachmentExtractor::StartPart(State state, bool atBoundary) {
    state_ = state;
    partAtBoundary_ = atBoundary;
    inDisposition_ = false;
    dispositionValue_.clear();
    disposition_.reset();
}

void AttachmentExtractor::EndPart(bool atBoundary) {
    if (state_ == State::Body) {
        CloseTarget(atBoundary);
        return;
    }
    // A part that ends before its headers do, while declaring an attachment, counts as a seen but
    // corrupt attachment.
    if (state_ != State::Headers) return;
    EndField();
    if (disposition_ && disposition_->IsAttachment()) {
        sawAttachment_ = true;
        lastResult_ = E_MIME_CORRUPT_ATTACHMENT;
    }
}

void AttachmentExtractor::EndField() {
    if (!inDisposition_) return;
    disposition_ = ContentDisposition::Parse(dispositionValue_);
    inDisposition_ = false;
    dispositionValue_.clear();
}

void AttachmentExtractor::AppendToField(std::string_view text) {
    // The value never exceeds the limit, so this never wraps; at the limit room is 0 and nothing
    // is appended.
    const size_t room = kMaxFieldLength - dispositionValue_.size();
    dispositionValue_.append(text.substr(0, room));
}

HRESULT AttachmentExtractor::OpenTarget() {
    target_.reset();
    // Without a target path the attachment is only hashed: a check writes nothing.
    if (!targetPath_.empty()) {
        errno = 0;
        target_.reset(std::fopen(targetPath_.c_str(), "wb"));
        if (!target_) return LastSystemError();
        targetCreated_ = true;
    }
    decoder_.Reset();
    decoded_.clear();
    // A fresh hash for each attachment, so AttachmentSha256 reports the last one begun.
    attachmentHash_ = std::make_unique<Sha256>();
    ++attachmentsBegun_;
    writeResult_ = S_OK;
    return S_OK;
}

void AttachmentExtractor::CloseTarget(bool atBoundary) {
    Flush();
    HRESULT result = writeResult_;
    // The first failure wins, in this order: write error, incomplete base64, a part cut off, then
    // the close error. Example: a part opened at a boundary and ended by "." is corrupt.
    if (Succeeded(result) && !decoder_.IsComplete()) result = E_MIME_CORRUPT_ATTACHMENT;
    // A part that began at a boundary ends at one; the end of the mail means it was cut.
    if (Succeeded(result) && partAtBoundary_ && !atBoundary) result = E_MIME_CORRUPT_ATTACHMENT;
    errno = 0;
    if (target_ && std::fclose(target_.release()) != 0 && Succeeded(result)) result = LastSystemError();
    // Each closed part overwrites this result, so End reports the last part closed.
    lastResult_ = result;
    state_ = State::Skip;
}

void AttachmentExtractor::Flush() {
    if (decoded_.empty()) return;
    if (Succeeded(writeResult_)) {
        errno = 0;
        if (target_ && std::fwrite(decoded_.data(), 1, decoded_.size(), target_.get()) != decoded_.size())
            writeResult_ = LastSystemError();
        // The hash and the observer receive the bytes even when there is no target file, as in a
        // check.
        attachmentHash_->Update(decoded_);
        if (observer_) observer_(decoded_);
    }
    // The buffer is cleared even after a write error, so it cannot keep growing.
    decoded_.clear();
}

HRESULT AttachmentExtractor::Fail(HRESULT result) {
    target_.reset();
    // Returns the result unchanged, so callers can write return Fail(result).
    if (targetCreated_) std::remove(targetPath_.c_str());
    return result;
}

}  // namespace harbolinth
