#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "mail/net/ByteChannel.h"

namespace harbolinth::test {

// A ByteChannel whose peer has already said everything it will say: reads take from
// replies, writes are collected in written.
class MemoryChannel : public ByteChannel {
public:
    explicit MemoryChannel(std::string replies) : replies_(std::move(replies)) {}

    bool ReadExact(void* buffer, size_t length) override {
        if (replies_.size() - position_ < length) {
            position_ = replies_.size();
            return false;
        }
        std::memcpy(buffer, replies_.data() + position_, length);
        position_ += length;
        return true;
    }

    bool WriteAll(const void* data, size_t length) override {
        written.append(static_cast<const char*>(data), length);
        return true;
    }

    // What the handshake left unread for the tunnel.
    std::string Unread() const { return replies_.substr(position_); }

    std::string written;

private:
    std::string replies_;
    size_t position_ = 0;
};

}  // namespace harbolinth::test
