#include "mail/mime/AttachmentExtractor.h"

#include <cerrno>
#include <utility>

#include "mail/mime/MimeDecoder.h"

namespace harbolinth {
namespace {

HRESULT LastSystemError() { return HResultFromSystemError(errno != 0 ? errno : EIO); }

}  // namespace

AttachmentExtractor::AttachmentExtractor(std::string targetPath, size_t bufferSize)
    : targetPath_(std::move(targetPath)), bufferSize_(bufferSize) {}

AttachmentExtractor::~AttachmentExtractor() = default;

HRESULT AttachmentExtractor::Extract(const std::string& mailPath) {
    errno = 0;
    const File mail(std::fopen(mailPath.c_str(), "rb"));
    if (!mail) return LastSystemError();
    AttachmentScanner scanner(*this);
    MailLineReader reader(mail.get(), bufferSize_);
    MailLineReader::Piece piece;
    while (reader.Next(piece)) {
        const HRESULT result = scanner.Take(piece);
        if (Failed(result)) return Fail(result);
    }
    if (reader.Failed()) return Fail(HResultFromSystemError(EIO));
    const HRESULT result = scanner.Finish();
    if (result == E_MIME_NO_ATTACHMENT) return result;
    if (Failed(result)) return Fail(result);
    return S_OK;
}

HRESULT AttachmentExtractor::Open() {
    target_.reset();
    errno = 0;
    target_.reset(std::fopen(targetPath_.c_str(), "wb"));
    if (!target_) return LastSystemError();
    targetCreated_ = true;
    return S_OK;
}

HRESULT AttachmentExtractor::Write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), target_.get()) != bytes.size()) {
        return LastSystemError();
    }
    return S_OK;
}

HRESULT AttachmentExtractor::Close() {
    errno = 0;
    if (std::fclose(target_.release()) != 0) return LastSystemError();
    return S_OK;
}

HRESULT AttachmentExtractor::Fail(HRESULT result) {
    target_.reset();
    if (targetCreated_) std::remove(targetPath_.c_str());
    return result;
}

}  // namespace harbolinth
