#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>

namespace harbolinth::test {

// Bytes of every value, in an order that does not repeat with period 3 or 4.
inline std::string SampleBytes(size_t size, uint32_t seed = 7) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// The attachment layout, built from OpenSSL's plain base64: 76-character lines, each ended
// by a line break, and one more line break when the length is a multiple of 57 (0 included).
inline std::string ExpectedAttachmentText(const std::string& data) {
    std::string plain((data.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()));
    plain.resize(static_cast<size_t>(length));
    std::string text;
    for (size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
    if (data.size() % 57 == 0) text += "\r\n";
    return text;
}

}  // namespace harbolinth::test
