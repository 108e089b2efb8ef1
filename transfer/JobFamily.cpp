/*
 * Constructs a family and converts its fixed password buffer to and from text.
 */
#include "transfer/JobFamily.h"

#include <algorithm>
#include <cstring>

namespace harbolinth {

JobFamily::JobFamily(int32_t familyId, TreeStore* sourceStore, TreeStore* destinationStore,
                     bool isDownload)
    : id(familyId), source(sourceStore), destination(destinationStore), download(isDownload) {}

JobFamily::~JobFamily() = default;

std::string JobFamily::PasswordText() const {
    const auto end = std::find(password.begin(), password.end(), '\0');
    return std::string(password.begin(), end);
}

void JobFamily::SetPasswordText(const std::string& text) {
    // The buffer is zeroed first and at most 255 bytes are copied, so the last byte is always
    // zero; longer text is cut at 255 bytes.
    password.fill('\0');
    std::memcpy(password.data(), text.data(), std::min(text.size(), kPasswordSize - 1));
}

}  // namespace harbolinth
