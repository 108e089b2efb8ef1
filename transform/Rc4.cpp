/*
 * Implements the RC4 key schedule and generator. SetKey copies the key and calls Restart, which
 * rebuilds the permutation from it; Apply then steps i_ and j_ through that state.
 */
#include "transform/Rc4.h"

#include <algorithm>
#include <utility>

namespace harbolinth {

void Rc4::SetKey(std::span<const std::uint8_t> key) {
    // Keys longer than 256 bytes are cut to their first 256.
    keyLength_ = std::min(key.size(), key_.size());
    std::copy_n(key.begin(), keyLength_, key_.begin());
    keyed_ = keyLength_ > 0;
    Restart();
}

void Rc4::Restart() {
    i_ = 0;
    j_ = 0;
    // The early return also keeps key_[n % keyLength_] from dividing by a zero length.
    if (!keyed_) return;
    for (std::size_t n = 0; n < state_.size(); ++n) state_[n] = static_cast<std::uint8_t>(n);
    std::uint8_t j = 0;
    for (std::size_t n = 0; n < state_.size(); ++n) {
        j = static_cast<std::uint8_t>(j + state_[n] + key_[n % keyLength_]);
        std::swap(state_[n], state_[j]);
    }
}

bool Rc4::Apply(std::span<std::uint8_t> data) {
    if (!keyed_) return false;
    for (std::uint8_t& byte : data) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + state_[i_]);
        std::swap(state_[i_], state_[j_]);
        byte ^= state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
    }
    return true;
}

}  // namespace harbolinth
