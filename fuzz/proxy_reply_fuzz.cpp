// Feeds arbitrary proxy answers to the relay's handshake readers: the HTTP status line and
// headers (200, the 407 challenge, the 302 location), and the SOCKS 4 and SOCKS 5 replies.
//
// The first byte selects: bits 0-1 the method (0 HTTP, 1 SOCKS 4, 2 and 3 SOCKS 5), bit 2
// HTTP with the authorization line at once, bit 3 a destination given as an address, bits
// 4-5 the SOCKS 5 methods offered. The rest is what the proxy says.
//
// Beyond "no crash, no hang, no over-read": an open tunnel has taken exactly its reply and
// nothing of what follows it, and only HTTP asks to reconnect (and SOCKS 4 when a proxy
// refuses the 4A form, so that the address is resolved here).

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mail/net/ByteChannel.h"
#include "mail/net/ProxyHandshake.h"

namespace {

using harbolinth::ProxyHandshake;

class ReplyChannel : public harbolinth::ByteChannel {
public:
    ReplyChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ReadExact(void* buffer, size_t length) override {
        if (size_ - position_ < length) {
            position_ = size_;
            return false;
        }
        std::memcpy(buffer, data_ + position_, length);
        position_ += length;
        return true;
    }

    bool WriteAll(const void*, size_t length) override {
        written_ += length;
        return true;
    }

    size_t Consumed() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint8_t* replies = data + 1;
    const size_t length = size - 1;

    ProxyHandshake::Target target{"mail.example.test", 995, std::nullopt};
    if (selector & 8) target = {"10.1.2.3", 995, inet_addr("10.1.2.3")};
    static const std::vector<uint8_t> kOffers[] = {{}, {0}, {2}, {1, 3, 0, 2}};

    ReplyChannel channel(replies, length);
    ProxyHandshake handshake(channel, "proxyuser", [] { return std::string("secret"); });
    const int method = selector & 3;
    ProxyHandshake::Outcome outcome;
    if (method == 0) {
        outcome = handshake.Http(target, (selector & 4) != 0);
    } else if (method == 1) {
        outcome = handshake.Socks4(target);
    } else {
        outcome = handshake.Socks5(target, kOffers[(selector >> 4) & 3]);
    }

    const size_t consumed = channel.Consumed();
    // Only HTTP asks to reconnect, and SOCKS 4 when its 4A form (a name) was refused with 91.
    if (outcome == ProxyHandshake::Outcome::Reconnect && method != 0) {
        const bool refused4A = method == 1 && !target.address && handshake.ResolveHere() &&
                               consumed == 8 && replies[1] == 91;
        if (!refused4A) std::abort();
    }
    if (outcome != ProxyHandshake::Outcome::Open) return 0;
    if (method == 0) {
        // The blank line ends the answer; what follows belongs to the tunnel.
        if (consumed < 3 || std::memcmp(replies + consumed - 3, "\n\r\n", 3) != 0) std::abort();
    } else if (method == 1) {
        if (consumed != 8 || replies[1] != 90) std::abort();
    } else {
        if (replies[0] != 5 || replies[1] == 0xFF) std::abort();
    }
    return 0;
}
