#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/smtp/Base64LineEncoder.h"

namespace harbolinth {

namespace platform {
class ReadOnlyFile;
}

// The attachment of one message: a part file, base64-encoded in the layout of
// Base64LineEncoder. The file is read and encoded piece by piece while the message is sent,
// so a part of any size costs the same memory: one piece of input and its text.
class SMTPAttachment {
public:
    // Whole lines of input per piece, so that every piece but the last is whole lines.
    static constexpr size_t kPieceSize = Base64LineEncoder::kBytesPerLine * 1024;

    SMTPAttachment();
    virtual ~SMTPAttachment();
    SMTPAttachment(const SMTPAttachment&) = delete;
    SMTPAttachment& operator=(const SMTPAttachment&) = delete;

    // Opens the file. False when it cannot be opened (or is no regular file); the file's
    // length at this moment is what will be sent.
    bool Load(const std::string& path);

    // Replaces text with the next piece of the encoded text; done becomes true with the
    // last one (which carries the closing line breaks). False when the file cannot be read
    // to the length it had at Load: "fread file error:%d\n" with the error number.
    bool NextPiece(std::string& text, bool& done);

    uint64_t Size() const { return size_; }
    // The length of the whole encoded text.
    uint64_t EncodedLength() const { return Base64LineEncoder::EncodedLength(size_); }

private:
    std::unique_ptr<platform::ReadOnlyFile> file_;
    std::unique_ptr<unsigned char[]> buffer_;
    Base64LineEncoder encoder_;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
    bool finished_ = false;
};

}  // namespace harbolinth
