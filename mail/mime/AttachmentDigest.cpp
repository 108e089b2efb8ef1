/*
 * Hashes a mail's attachment while it streams in. Fed bytes are cut into pieces by the splitter,
 * and each piece goes to the scanner, which calls Open, Write and Close back on this object. Write
 * adds decoded bytes to hash_, to whole_ if given, and to the size. Close stores the hex digest.
 * failure_ keeps the scanner's first failure, which stops all further feeding until Restart.
 */
#include "mail/mime/AttachmentDigest.h"

namespace harbolinth {

AttachmentDigest::AttachmentDigest(Sha256* whole, size_t bufferSize)
    : splitter_(bufferSize), scanner_(std::make_unique<AttachmentScanner>(static_cast<Target&>(*this))), whole_(whole) {}

AttachmentDigest::~AttachmentDigest() = default;

bool AttachmentDigest::Feed(std::string_view bytes) {
    if (Failed(failure_)) return false;
    // Returning false from the callback stops the splitter at the first failed piece.
    splitter_.Feed(bytes, [this](const MailLineReader::Piece& piece) {
        failure_ = scanner_->Take(piece);
        return Succeeded(failure_);
    });
    return Succeeded(failure_);
}

void AttachmentDigest::Restart() {
    // The whole hash has already received bytes of this mail, so hashing it again would count them
    // twice.
    if (attachments_ > 0) wholeSpoiled_ = true;
    splitter_.Reset();
    scanner_ = std::make_unique<AttachmentScanner>(static_cast<Target&>(*this));
    hash_.HexDigest();
    digest_.clear();
    size_ = 0;
    failure_ = S_OK;
}

HRESULT AttachmentDigest::Finish() {
    if (Failed(failure_)) return failure_;
    // Hands the scanner the last piece, which may lack a line end, before the scanner's own end
    // check.
    splitter_.Finish([this](const MailLineReader::Piece& piece) {
        failure_ = scanner_->Take(piece);
        return Succeeded(failure_);
    });
    if (Failed(failure_)) return failure_;
    return scanner_->Finish();
}

HRESULT AttachmentDigest::Open() {
    // A later attachment in the same mail replaces an earlier one, as on extraction.
    if (++attachments_ > 1) wholeSpoiled_ = true;
    hash_.HexDigest();
    digest_.clear();
    size_ = 0;
    return S_OK;
}

HRESULT AttachmentDigest::Write(std::string_view bytes) {
    hash_.Update(bytes);
    if (whole_ != nullptr) whole_->Update(bytes);
    // Counts decoded bytes, because the fed text is encoded and its length would differ.
    size_ += bytes.size();
    return S_OK;
}

HRESULT AttachmentDigest::Close() {
    digest_ = hash_.HexDigest();
    return S_OK;
}

}  // namespace harbolinth
