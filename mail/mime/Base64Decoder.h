#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harbolinth {

// Streaming decoder for the base64 body of an attachment (RFC 2045 section 6.8, alphabet of
// RFC 4648). Text may arrive in pieces of any size; a quantum may span pieces and lines.
// Line breaks and blanks are skipped. Anything else that is not base64 makes the text
// broken: a byte outside the alphabet, a fill character "=" before the third place of a
// quantum, or data after the fill. A broken decoder ignores the rest of its input.
class Base64Decoder {
public:
    // Appends the bytes of every quantum completed by text to out. False once broken.
    bool Feed(std::string_view text, std::string& out);
    // True when nothing is broken and the text fed so far ends on a whole quantum.
    bool IsComplete() const;
    bool IsBroken() const { return broken_; }
    void Reset();

private:
    bool Take(char c, char*& out);
    bool Pad(char*& out);
    void Emit(char*& out, int bytes) const;

    uint32_t bits_ = 0;
    int count_ = 0;
    int padding_ = 0;
    bool ended_ = false;
    bool broken_ = false;
};

}  // namespace harbolinth
