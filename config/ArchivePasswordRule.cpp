/*
 * Judges archive passwords by their character count and by whether the two entries match, and maps
 * each verdict to its message.
 */
#include "config/ArchivePasswordRule.h"

namespace harbolinth {

ArchivePasswordRule::Verdict ArchivePasswordRule::Check(std::string_view password,
                                                        std::string_view confirmation) {
    const Verdict length = CheckLength(password);
    if (length != Verdict::kAccepted) return length;
    // Exact byte comparison with no trimming or normalisation, so a trailing space in one entry
    // makes the two differ.
    return password == confirmation ? Verdict::kAccepted : Verdict::kDiffers;
}

ArchivePasswordRule::Verdict ArchivePasswordRule::CheckLength(std::string_view password) {
    const size_t characters = CountCharacters(password);
    if (characters > kMaxCharacters) return Verdict::kTooLong;
    if (characters < kMinCharacters) return Verdict::kTooShort;
    return Verdict::kAccepted;
}

const char* ArchivePasswordRule::Text(Verdict verdict) {
    switch (verdict) {
        case Verdict::kTooLong: return kTooLongText;
        case Verdict::kTooShort: return kTooShortText;
        case Verdict::kDiffers: return kDiffersText;
        case Verdict::kAccepted: break;
    }
    return "";
}

// Counts each byte outside 0x80 to 0xBF as the start of a character: "密码" is six bytes, two of
// them leading bytes, so it counts 2.
size_t ArchivePasswordRule::CountCharacters(std::string_view utf8) {
    size_t count = 0;
    for (const char byte : utf8) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace harbolinth
