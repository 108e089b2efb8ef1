#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mail/mime/AttachmentScanner.h"
#include "mail/mime/MailLineSplitter.h"
#include "mail/mime/Sha256.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The SHA-256 of a mail's attachment, taken while the mail arrives: the text (a RETR reply
// or a plain message, as AttachmentScanner reads a mail) goes through the base64 decoder
// into the hash, and nothing is kept beyond a buffer.
class AttachmentDigest : private AttachmentScanner::Target {
public:
    // whole, when given, gets the decoded bytes as well: the hash of several attachments
    // one after the other. It is only right while WholeIsExact says so.
    explicit AttachmentDigest(Sha256* whole = nullptr,
                              size_t bufferSize = MailLineReader::kBufferSize);
    ~AttachmentDigest() override;
    AttachmentDigest(const AttachmentDigest&) = delete;
    AttachmentDigest& operator=(const AttachmentDigest&) = delete;

    // The next bytes of the mail. False once the scan has failed (Finish tells why).
    bool Feed(std::string_view bytes);
    // The mail starts again from its first byte (a transfer begun afresh).
    void Restart();
    // The end of the mail: the results of MimeDecoder::ExtractAttachment without the
    // system errors. On S_OK, HexDigest holds the attachment's hash.
    HRESULT Finish();
    const std::string& HexDigest() const { return digest_; }
    // The attachment's decoded size.
    uint64_t Size() const { return size_; }
    // Whether whole got this mail's attachment exactly once: not so when the mail started
    // again or carried a second attachment.
    bool WholeIsExact() const { return !wholeSpoiled_; }

private:
    HRESULT Open() override;
    HRESULT Write(std::string_view bytes) override;
    HRESULT Close() override;

    MailLineSplitter splitter_;
    std::unique_ptr<AttachmentScanner> scanner_;
    Sha256 hash_;
    std::string digest_;
    uint64_t size_ = 0;
    HRESULT failure_ = S_OK;
    Sha256* whole_;
    bool wholeSpoiled_ = false;
    int attachments_ = 0;
};

}  // namespace harbolinth
