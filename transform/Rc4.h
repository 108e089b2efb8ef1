#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace harbolinth {

// The RC4 stream cipher (the key schedule and generator as published in 1994). Weak by today's
// standards; it is here because the job files' password fields are enciphered with it.
class Rc4 {
public:
    // Keys of 1 to 256 bytes; an empty key leaves the cipher unkeyed, and Apply then refuses.
    void SetKey(std::span<const std::uint8_t> key);
    bool IsKeyed() const { return keyed_; }

    // XORs the next bytes of the key stream into data. False, with data unchanged, when unkeyed.
    bool Apply(std::span<std::uint8_t> data);

    // Starts the key stream again from the key.
    void Restart();

private:
    std::array<std::uint8_t, 256> key_{};
    std::size_t keyLength_ = 0;
    std::array<std::uint8_t, 256> state_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
    bool keyed_ = false;
};

}  // namespace harbolinth
