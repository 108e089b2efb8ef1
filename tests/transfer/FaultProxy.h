#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harbolinth::test {

// A TCP relay on 127.0.0.1 that puts a bad network between a client and a server on this
// machine: it forwards every accepted connection to the target port and can, per
// connection, cut it, reset it or stall it once a given number of bytes went one way
// (several faults in turn: a stall, then a reset further on).
// Bytes pass unchanged (TLS included), so a client that connects to the proxy under the
// server's name still verifies the server's certificate.
//
// It can also be a slow link (every byte from the server held back a fixed time) and a
// server that lists one POP3 capability less (its CAPA line renamed on a plain connection).
//
// One thread serves every connection with poll(); the destructor stops it and closes all.
class FaultProxy {
public:
    enum class Direction { ToServer, ToClient };

    struct Fault {
        enum class Kind {
            Cut,    // close both sides once afterBytes went the given way (FIN; RST where unread)
            Reset,  // the same with an RST to both sides (SO_LINGER 0)
            Stall,  // then forward nothing either way for stallMs, and go on
        };
        Kind kind = Kind::Cut;
        Direction direction = Direction::ToServer;
        uint64_t afterBytes = 0;  // exactly this many bytes reach the far side first
        uint32_t stallMs = 0;

        static Fault Cut(Direction direction, uint64_t afterBytes) {
            return {Kind::Cut, direction, afterBytes, 0};
        }
        static Fault Reset(Direction direction, uint64_t afterBytes) {
            return {Kind::Reset, direction, afterBytes, 0};
        }
        static Fault Stall(Direction direction, uint64_t afterBytes, uint32_t stallMs) {
            return {Kind::Stall, direction, afterBytes, stallMs};
        }
    };

    // What one accepted connection carried, and how many of its faults struck.
    struct Connection {
        uint64_t toServer = 0;
        uint64_t toClient = 0;
        size_t scheduled = 0;
        size_t struck = 0;
    };

    // targetAddress: an IPv4 loopback address in dotted form.
    explicit FaultProxy(uint16_t targetPort, const char* targetAddress = "127.0.0.1");
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    uint16_t Port() const { return port_; }

    // The faults of the connection accepted as number `connection` (1 for the first since
    // the proxy was made), in the order they strike; each counts its bytes from the start
    // of the connection. Takes effect for connections not yet accepted.
    void Schedule(int connection, std::vector<Fault> faults);
    void Schedule(int connection, const Fault& fault) { Schedule(connection, std::vector<Fault>{fault}); }
    // Every byte the server sends reaches the client this long after it came, as over a
    // link with that latency: bytes behind it are not held up further, so pipelined
    // replies keep coming at the link's pace. For connections not yet accepted.
    void SetReplyDelay(uint32_t delayMs);
    // The server's CAPA line naming this capability ("PIPELINING") reaches the client
    // renamed (its first letter made "X", the length kept so that byte counts hold), so
    // the client sees a server without it. Plain connections only; for connections not
    // yet accepted.
    void HideCapability(std::string capability);
    // Connections accepted so far.
    int Accepted();
    std::vector<Connection> Connections();
    // Numbers of scheduled connections with a fault that has not struck (not yet accepted,
    // or ended before its byte count was reached).
    std::vector<int> Unstruck();

private:
    // Owns one descriptor.
    class Fd {
    public:
        explicit Fd(int fd = -1) : fd_(fd) {}
        ~Fd() { Reset(); }
        Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        Fd& operator=(Fd&& other) noexcept;
        int Get() const { return fd_; }
        void Reset(int fd = -1);

    private:
        int fd_;
    };
    struct Link;

    void Serve();
    void Accept(std::vector<std::unique_ptr<Link>>& links);
    // Moves what one side sent towards the other; false when the link is over.
    bool Receive(Link& link, Direction direction);
    bool Forward(Link& link, Direction direction);
    // The link's fault strikes when its byte count has gone through; false: link over.
    bool StrikeIfDue(Link& link);
    void Record(const Link& link);

    uint16_t targetPort_;
    std::string targetAddress_;
    uint32_t replyDelayMs_ = 0;
    std::string hiddenCapability_;
    uint16_t port_ = 0;
    Fd listen_;
    Fd wake_;  // an eventfd that ends the thread
    std::mutex mutex_;
    std::map<int, std::vector<Fault>> schedule_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

}  // namespace harbolinth::test
