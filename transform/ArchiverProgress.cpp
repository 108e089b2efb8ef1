#include "transform/ArchiverProgress.h"

namespace harbolinth {

namespace {

// A field longer than this is a listing or a message, not a status.
constexpr size_t kLongestStatus = 16;

bool IsFieldEnd(char c) {
    return c == '\b' || c == '\r' || c == '\n';
}

}  // namespace

void ArchiverProgress::Feed(std::string_view output) {
    for (const char c : output) {
        if (IsFieldEnd(c)) {
            field_.clear();
            fieldRead_ = false;
            continue;
        }
        if (fieldRead_) continue;
        if (field_.size() < kLongestStatus) field_.push_back(c);
        // "  42%" is complete once its sign is there; the rest of the field is a name.
        if (c == '%') {
            ReadField();
            fieldRead_ = true;
        }
    }
}

void ArchiverProgress::ReadField() {
    const size_t start = field_.find_first_not_of(' ');
    int32_t percent = -1;
    if (start != std::string::npos && field_.size() - start >= 2 && field_.back() == '%') {
        const std::string_view digits(field_.data() + start, field_.size() - start - 1);
        if (digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            percent = std::stoi(std::string(digits));
        }
    }
    if (percent < 0 || percent > 100 || percent == last_) return;
    last_ = percent;
    if (listener_) listener_(percent);
}

}  // namespace harbolinth
