/*
 * Decodes base64 through a 256-entry table that marks each byte as a digit value or as skip, fill
 * or bad. Feed takes whole four-digit quanta at once when no quantum is open, and otherwise passes
 * bytes one at a time to Take, which keeps the open quantum in bits_, count_ and padding_ across
 * calls; Pad ends the text on a fill quantum.
 */
#include "mail/mime/Base64Decoder.h"

#include <array>

namespace harbolinth {
namespace {

constexpr int8_t kSkip = -1;
constexpr int8_t kFill = -2;
constexpr int8_t kBad = -3;

constexpr std::array<int8_t, 256> MakeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = kBad;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    table['='] = kFill;
    for (const char blank : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(blank)] = kSkip;
    return table;
}

constexpr std::array<int8_t, 256> kTable = MakeTable();

}  // namespace

bool Base64Decoder::Feed(std::string_view text, std::string& out) {
    if (broken_) return false;
    // Every four characters give at most three bytes, and a quantum left open by the last
    // piece completes at most once more.
    const size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 3);
    char* dst = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (count_ == 0 && !ended_ && end - p >= 4) {
            const int a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
            // All three markers are negative, so the OR is non-negative only when all four bytes
            // are digits.
            if ((a | b | c | d) >= 0) {
                bits_ = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
                Emit(dst, 3);
                p += 4;
                continue;
            }
        }
        // Take is false only once the text breaks; the loop stops and out keeps just the bytes
        // already emitted.
        if (!Take(static_cast<char>(*p++), dst)) break;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return !broken_;
}

bool Base64Decoder::Take(char c, char*& out) {
    const int8_t value = kTable[static_cast<unsigned char>(c)];
    if (value == kSkip) return true;
    if (value == kFill) return Pad(out);
    if (value == kBad || ended_ || padding_ > 0) return broken_ = true, false;
    bits_ = (bits_ << 6) | static_cast<uint32_t>(value);
    if (++count_ == 4) {
        Emit(out, 3);
        count_ = 0;
    }
    return true;
}

bool Base64Decoder::Pad(char*& out) {
    // Example: two digits then "=" give count_ 2 and padding_ 1 (sum 3), so it waits; a second "="
    // reaches 4, shifts bits_ by 12 and emits one byte. Three digits and one fill emit two.
    if (ended_ || count_ < 2) return broken_ = true, false;
    if (count_ + ++padding_ < 4) return true;
    bits_ <<= 6 * padding_;
    Emit(out, count_ - 1);
    count_ = 0;
    padding_ = 0;
    ended_ = true;
    return true;
}

void Base64Decoder::Emit(char*& out, int bytes) const {
    *out++ = static_cast<char>(bits_ >> 16);
    if (bytes > 1) *out++ = static_cast<char>(bits_ >> 8);
    if (bytes > 2) *out++ = static_cast<char>(bits_);
}

bool Base64Decoder::IsComplete() const { return !broken_ && count_ == 0 && padding_ == 0; }

void Base64Decoder::Reset() { *this = Base64Decoder(); }

}  // namespace harbolinth
