#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "mail/mime/AttachmentScanner.h"
#include "mail/mime/MailLineReader.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// Finds the base64 attachment in a saved mail (as AttachmentScanner reads a mail) and
// decodes it into a target file, streaming.
class AttachmentExtractor : private AttachmentScanner::Target {
public:
    // bufferSize bounds the memory for the mail's text (see MailLineReader); lines longer
    // than it are handled in pieces.
    explicit AttachmentExtractor(std::string targetPath,
                                 size_t bufferSize = MailLineReader::kBufferSize);
    ~AttachmentExtractor() override;
    AttachmentExtractor(const AttachmentExtractor&) = delete;
    AttachmentExtractor& operator=(const AttachmentExtractor&) = delete;

    // The results of MimeDecoder::ExtractAttachment. One call per extractor.
    HRESULT Extract(const std::string& mailPath);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    HRESULT Open() override;
    HRESULT Write(std::string_view bytes) override;
    HRESULT Close() override;
    HRESULT Fail(HRESULT result);

    std::string targetPath_;
    size_t bufferSize_;
    File target_;
    bool targetCreated_ = false;
};

}  // namespace harbolinth
