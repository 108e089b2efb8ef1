#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/mime/AttachmentExtractor.h"
#include "mail/pop3/RetrieveSink.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// Decodes the attachment of a part's mail while the mail arrives, so the mail itself never
// lands on disk: only the decoded part is written, to targetPath. A transfer started again
// decodes afresh from the top.
class DecodedPartSink : public RetrieveSink {
public:
    explicit DecodedPartSink(std::string targetPath);

    bool Restart() override;
    bool Write(const char* data, size_t size) override;

    // Once the retrieval is over: S_OK when the target holds the whole attachment, else
    // MimeDecoder::ExtractAttachment's codes (also for a decoding that stopped the
    // retrieval).
    HRESULT Finish();
    // Whether decoding stopped the retrieval; Finish then says why.
    bool Failed() const { return failed_; }
    // The attachment's SHA-256 after Finish gave S_OK.
    std::string AttachmentSha256() { return extractor_->AttachmentSha256(); }

private:
    std::string targetPath_;
    std::unique_ptr<AttachmentExtractor> extractor_;
    bool failed_ = false;
};

}  // namespace harbolinth
