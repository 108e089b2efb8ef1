/*
 * Adapts an AttachmentExtractor to RetrieveSink: Write feeds the arriving bytes, Restart swaps in
 * a fresh extractor, and Finish asks it for the outcome.
 */
#include "store/local/DecodedPartSink.h"

#include <utility>

namespace harbolinth {

DecodedPartSink::DecodedPartSink(std::string targetPath)
    : targetPath_(std::move(targetPath)),
      extractor_(std::make_unique<AttachmentExtractor>(targetPath_)) {}

bool DecodedPartSink::Restart() {
    extractor_ = std::make_unique<AttachmentExtractor>(targetPath_);
    failed_ = false;
    return true;
}

bool DecodedPartSink::Write(const char* data, size_t size) {
    // failed_ reflects only the latest Write, so a later Write that succeeds clears it.
    failed_ = !extractor_->Feed(std::string_view(data, size));
    return !failed_;
}

HRESULT DecodedPartSink::Finish() {
    return extractor_->Finish();
}

}  // namespace harbolinth
