/*
 * Encodes bytes as base64 in 76-character CR LF lines, taking input in pieces. Encode first tops
 * up a carried partial group from the new bytes and writes every full group straight into the
 * output. It keeps the leftover zero to two bytes in carry_, while column_ tracks the position on
 * the current line. Finish writes the carried bytes as a padded group, then the closing line
 * break. EncodedLength predicts the same total, and EncodePlain is a one-shot form without lines.
 */
#include "mail/smtp/Base64LineEncoder.h"

namespace harbolinth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = Base64LineEncoder::kLineLength / 4;

inline char* PutGroup(const uint8_t* group, char* out) {
    const uint32_t bits = static_cast<uint32_t>(group[0]) << 16 |
                          static_cast<uint32_t>(group[1]) << 8 | group[2];
    out[0] = kAlphabet[bits >> 18];
    out[1] = kAlphabet[(bits >> 12) & 63];
    out[2] = kAlphabet[(bits >> 6) & 63];
    out[3] = kAlphabet[bits & 63];
    return out + 4;
}

// The last group of one or two bytes, completed with "=".
void PutPartial(const uint8_t* bytes, size_t count, std::string& out) {
    const uint32_t bits = static_cast<uint32_t>(bytes[0]) << 16 |
                          (count == 2 ? static_cast<uint32_t>(bytes[1]) << 8 : 0u);
    out.push_back(kAlphabet[bits >> 18]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(count == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back('=');
}

}  // namespace

void Base64LineEncoder::Encode(const void* data, size_t size, std::string& out) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t taken = 0;
    while (carryCount_ > 0 && carryCount_ < 3 && taken < size) carry_[carryCount_++] = bytes[taken++];
    const bool carryFull = carryCount_ == 3;
    const size_t groups = (size - taken) / 3 + (carryFull ? 1 : 0);
    if (groups > 0) {
        // The exact length, so that the text is written in place without growing.
        const size_t breaks = (column_ / 4 + groups) / kGroupsPerLine;
        const size_t start = out.size();
        out.resize(start + groups * 4 + breaks * 2);
        char* cursor = out.data() + start;
        for (size_t g = 0; g < groups; ++g) {
            if (g == 0 && carryFull) {
                cursor = PutGroup(carry_, cursor);
                carryCount_ = 0;
            } else {
                cursor = PutGroup(bytes + taken, cursor);
                taken += 3;
            }
            column_ += 4;
            if (column_ == kLineLength) {
                *cursor++ = '\r';
                *cursor++ = '\n';
                column_ = 0;
            }
        }
    }
    while (taken < size) carry_[carryCount_++] = bytes[taken++];
}

void Base64LineEncoder::Finish(std::string& out) {
    if (carryCount_ > 0) PutPartial(carry_, carryCount_, out);
    out += "\r\n";
    carryCount_ = 0;
    column_ = 0;
}

uint64_t Base64LineEncoder::EncodedLength(uint64_t size) {
    const uint64_t groups = size / 3;
    // For 58 bytes: 19 full groups and a partial one make 80 characters, the break after the 19th
    // group adds 2, and the final break adds 2 more, 84 in all.
    return (groups + (size % 3 != 0 ? 1 : 0)) * 4 + groups / kGroupsPerLine * 2 + 2;
}

std::string Base64LineEncoder::EncodePlain(std::string_view data) {
    std::string text;
    text.resize((data.size() + 2) / 3 * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    char* cursor = text.data();
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) cursor = PutGroup(bytes + i, cursor);
    if (i < data.size()) {
        std::string tail;
        PutPartial(bytes + i, data.size() - i, tail);
        tail.copy(cursor, 4);
    }
    return text;
}

}  // namespace harbolinth
