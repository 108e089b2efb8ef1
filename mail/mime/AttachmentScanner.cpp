/*
 * Drives one scan of a mail through a small state machine that Take feeds one line piece at a
 * time. A "." line or a line starting with "--" opens a new part; any other piece goes, by state,
 * to header parsing, to base64 decoding into the Target, or nowhere. Of the headers only
 * Content-Disposition is gathered, unfolded and capped, and an attachment disposition opens the
 * Target and switches to Body. Each part's outcome lands in lastResult_, which Finish reports.
 */
#include "mail/mime/AttachmentScanner.h"

#include <cctype>

#include "mail/mime/MimeDecoder.h"

namespace harbolinth {
namespace {

// Decoded bytes go to the target in blocks of this size.
constexpr size_t kWriteBlock = 64 * 1024;
// A Content-Disposition value longer than this is not read further; real ones are short.
constexpr size_t kMaxFieldLength = 16 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
    size_t pos = kName.size();
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != ':') return std::nullopt;
    return line.substr(pos + 1);
}

bool IsClosingBoundary(const MailLineReader::Piece& piece) {
    std::string_view text = piece.text;
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    // Only a whole line counts: "--b--" (size 5, ends in "--") closes, "--b" does not, so what
    // follows a closing boundary is skipped rather than read as headers.
    return piece.lineEnd && text.size() >= 4 && text.substr(text.size() - 2) == "--";
}

}  // namespace

AttachmentScanner::AttachmentScanner(Target& target) : target_(target) {}

HRESULT AttachmentScanner::Take(const MailLineReader::Piece& piece) {
    // Tested before "--": such a line ends the part as the mail's end would (not at a boundary),
    // so an attachment begun at a boundary and cut here is corrupt.
    if (piece.lineStart && piece.lineEnd && piece.text == ".") {
        EndPart(false);
        StartPart(State::Headers, false);
        return S_OK;
    }
    // Only the start of a line is tested; a later piece of a long line that begins with "--" stays
    // in the current part.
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

HRESULT AttachmentScanner::Finish() {
    EndPart(false);
    // With several attachments, lastResult_ holds the outcome of the last one ended.
    if (!sawAttachment_) return E_MIME_NO_ATTACHMENT;
    return lastResult_;
}

HRESULT AttachmentScanner::OnHeaderPiece(const MailLineReader::Piece& piece) {
    const std::string_view text = piece.text;
    // A piece that continues a line too long for the reader's buffer belongs to whatever field
    // that line began.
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
    // A new field ends the previous one, so a pending Content-Disposition value is parsed before
    // this line is looked at.
    EndField();
    if (const auto value = DispositionValue(text)) {
        inDisposition_ = true;
        AppendToField(*value);
    }
    return S_OK;
}

HRESULT AttachmentScanner::EndHeaders() {
    EndField();
    if (!disposition_ || !disposition_->IsAttachment()) {
        state_ = State::Skip;
        return S_OK;
    }
    const auto& name = disposition_->FileName();
    // A file name given but empty fails the scan; an attachment that names no file is still
    // decoded.
    if (name && name->empty()) return E_FAIL;
    const HRESULT opened = target_.Open();
    if (Failed(opened)) return opened;
    decoder_.Reset();
    decoded_.clear();
    // Each attachment starts with a fresh decoder, buffer and write result, so a failure in an
    // earlier one does not carry over.
    writeResult_ = S_OK;
    sawAttachment_ = true;
    state_ = State::Body;
    return S_OK;
}

void AttachmentScanner::OnBodyPiece(std::string_view text) {
    // After a failed write or broken base64 the rest of the body is ignored; CloseTarget reports
    // the failure.
    if (Failed(writeResult_) || decoder_.IsBroken()) return;
    decoder_.Feed(text, decoded_);
    if (decoded_.size() >= kWriteBlock) Flush();
}

void AttachmentScanner::StartPart(State state, bool atBoundary) {
    state_ = state;
    partAtBoundary_ = atBoundary;
    inDisposition_ = false;
    dispositionValue_.clear();
    disposition_.reset();
}

// Being in Headers here means the empty line never came; such a part with an attachment
// disposition counts as a corrupt attachment.
void AttachmentScanner::EndPart(bool atBoundary) {
    if (state_ == State::Body) {
        CloseTarget(atBoundary);
        return;
    }
    if (state_ != State::Headers) return;
    EndField();
    if (disposition_ && disposition_->IsAttachment()) {
        sawAttachment_ = true;
        lastResult_ = E_MIME_CORRUPT_ATTACHMENT;
    }
}

void AttachmentScanner::EndField() {
    if (!inDisposition_) return;
    disposition_ = ContentDisposition::Parse(dispositionValue_);
    inDisposition_ = false;
    dispositionValue_.clear();
}

void AttachmentScanner::AppendToField(std::string_view text) {
    // The size never passes kMaxFieldLength, so room cannot underflow; text beyond the cap is
    // dropped.
    const size_t room = kMaxFieldLength - dispositionValue_.size();
    dispositionValue_.append(text.substr(0, room));
}

void AttachmentScanner::CloseTarget(bool atBoundary) {
    // Flushing first writes any tail under kWriteBlock. Failures rank: write error, then
    // unfinished base64, then a missing boundary, then the close result; Close runs in every case.
    Flush();
    HRESULT result = writeResult_;
    if (Succeeded(result) && !decoder_.IsComplete()) result = E_MIME_CORRUPT_ATTACHMENT;
    // A part that began at a boundary ends at one; the end of the mail means it was cut.
    if (Succeeded(result) && partAtBoundary_ && !atBoundary) result = E_MIME_CORRUPT_ATTACHMENT;
    const HRESULT closed = target_.Close();
    if (Succeeded(result) && Failed(closed)) result = closed;
    lastResult_ = result;
    // Skip makes the rest of the part, up to the next boundary or "." line, ignored.
    state_ = State::Skip;
}

void AttachmentScanner::Flush() {
    if (decoded_.empty()) return;
    // Once a write fails, later blocks are dropped but the buffer still empties, so memory stays
    // bounded.
    if (Succeeded(writeResult_)) writeResult_ = target_.Write(decoded_);
    decoded_.clear();
}

}  // namespace harbolinth
