/*
 * Parses and prints ProgramVersion text. Parse trims the whole string and reads the dot-separated
 * parts one by one through ParsePart. ToString always writes all four parts.
 */
#include "netsvc/core/ProgramVersion.h"

namespace harbolinth {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// A run of 1 to 5 digits holding at most 65535.
std::optional<uint16_t> ParsePart(std::string_view digits) {
    // At most five digits keep value within 99999 during the loop, so the 32-bit value cannot
    // overflow before the 65535 check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<ProgramVersion> ProgramVersion::Parse(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    std::array<uint16_t, kParts> parts{};
    std::size_t count = 0;
    while (true) {
        // Checked before each part is read, so a fifth part is refused: 1.2.3.4.5 fails here once
        // four parts are stored.
        if (count == kParts) return std::nullopt;
        const auto dot = text.find('.');
        // Empty parts fail here, because 1..2 and a trailing 1. both hand ParsePart an empty run.
        const auto part = ParsePart(text.substr(0, dot));
        if (!part) return std::nullopt;
        parts[count++] = *part;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // Parts that were never read stay 0, so 2 gives 2.0.0.0.
    return ProgramVersion(parts[0], parts[1], parts[2], parts[3]);
}

ProgramVersion ProgramVersion::Current() {
    // Parsed once; a build version that does not parse gives 0.0.0.0.
    static const ProgramVersion current =
        Parse(HARBOLINTH_PROGRAM_VERSION).value_or(ProgramVersion());
    return current;
}

std::string ProgramVersion::ToString() const {
    std::string text;
    for (std::size_t i = 0; i < kParts; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(parts_[i]);
    }
    return text;
}

}  // namespace harbolinth
