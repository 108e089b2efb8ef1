#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harbolinth {

// Base64 (RFC 4648 alphabet, "=" fill) of an attachment, in the layout that every mail of a
// stored file has carried: a line break after every 76 characters; a last group of one or
// two bytes completed with "==" or "=" and followed by a line break; a single line break
// when the length is a multiple of 3 (so data of a multiple of 57 bytes ends in an empty
// line, and empty data is one line break).
//
// Fed in pieces of any size, it produces exactly the text that the whole input at once
// would give, keeping at most two bytes between calls.
class Base64LineEncoder {
public:
    static constexpr size_t kLineLength = 76;
    // The input of one full line.
    static constexpr size_t kBytesPerLine = kLineLength / 4 * 3;

    // Appends the text for data to out (a partial group waits for the next call).
    void Encode(const void* data, size_t size, std::string& out);
    // Appends the end of the text; the encoder then starts afresh.
    void Finish(std::string& out);

    // The length of the whole text for size input bytes.
    static uint64_t EncodedLength(uint64_t size);

    // Plain base64 without line breaks (AUTH LOGIN, encoded words).
    static std::string EncodePlain(std::string_view data);

private:
    uint8_t carry_[3] = {};
    size_t carryCount_ = 0;
    size_t column_ = 0;
};

}  // namespace harbolinth
