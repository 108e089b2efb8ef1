/*
 * Streams one file as base64 text: Load opens the file and fixes its length, then each NextPiece
 * call reads at most kPieceSize bytes at the running offset and encodes them, and the last call
 * also flushes the encoder.
 */
#include "mail/smtp/SMTPAttachment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/shell/ReadOnlyFile.h"

namespace harbolinth {

SMTPAttachment::SMTPAttachment() = default;

SMTPAttachment::~SMTPAttachment() = default;

bool SMTPAttachment::Load(const std::string& path) {
    // The old file is released first, so after a failed Open no file is held and NextPiece returns
    // false.
    file_.reset();
    auto file = std::make_unique<platform::ReadOnlyFile>();
    if (file->Open(path) != 0) return false;
    size_ = file->Size();
    offset_ = 0;
    finished_ = false;
    encoder_ = Base64LineEncoder();
    file_ = std::move(file);
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kPieceSize);
    return true;
}

bool SMTPAttachment::NextPiece(std::string& text, bool& done) {
    text.clear();
    done = finished_;
    if (!file_ || finished_) return file_ != nullptr;
    // An empty file reads nothing here, and the first call goes straight on to Finish and done.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kPieceSize, size_ - offset_));
    size_t got = 0;
    int error = wanted == 0 ? 0 : file_->ReadAt(offset_, buffer_.get(), wanted, got);
    // A file that shrank since Load cannot give what its length promised.
    if (error == 0 && got < wanted) error = EIO;
    if (error != 0) {
        std::fprintf(stdout, "fread file error:%d\n", error);
        return false;
    }
    offset_ += got;
    encoder_.Encode(buffer_.get(), got, text);
    if (offset_ == size_) {
        encoder_.Finish(text);
        finished_ = true;
        done = true;
    }
    return true;
}

}  // namespace harbolinth
