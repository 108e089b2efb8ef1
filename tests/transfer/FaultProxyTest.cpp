/*
 * Checks the relay end to end over loopback. SinkServer greets each connection and records what it
 * is sent. RunClient connects through the proxy, sends a request, half-closes and reads to the
 * end. Each test compares what both ends got with the proxy's own per-connection counts. One test
 * covers a clean relay, one covers reply delay, a hidden capability and a cut together, and a
 * parameterised test puts each fault kind on the second of three connections and expects its
 * neighbours to pass untouched.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/FaultProxy.h"

namespace harbolinth {
namespace {

using test::FaultProxy;
using Fault = FaultProxy::Fault;
using Direction = FaultProxy::Direction;

// The server side: for every connection in turn, sends `greeting`, then records what the
// client sends until it closes or the connection breaks.
class SinkServer {
public:
    // Binding with a zero sin_port lets the kernel pick a free port, which getsockname reads back.
    // The thread starts last, once listenFd_ and port_ are set.
    explicit SinkServer(std::string greeting) : greeting_(std::move(greeting)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 8);
        socklen_t size = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting the listening socket down makes the accept4 blocked in Serve fail, so the loop
    // returns and join can finish; the descriptor is closed only after the join.
    ~SinkServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    uint16_t Port() const { return port_; }
    // What the first `count` connections received, once they have ended.
    std::vector<std::string> Received(size_t count) {
        // Waits at most 20 seconds; after a timeout it returns the fewer connections recorded so
        // far, which the callers' size checks and at() then catch.
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
        return received_;
    }

private:
    // Serves one connection at a time: the whole greeting goes out before any read. It then reads
    // to end of stream or the first error, so a connection broken by a reset still records the
    // bytes that came before it.
    void Serve() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            size_t sent = 0;
            while (sent < greeting_.size()) {
                const ssize_t n = ::send(fd, greeting_.data() + sent, greeting_.size() - sent, MSG_NOSIGNAL);
                // A failed or zero send drops the rest of the greeting, but the client's data is
                // still read and recorded.
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            std::string data;
            char chunk[4096];
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) data.append(chunk, static_cast<size_t>(n));
            ::close(fd);
            std::lock_guard lock(mutex_);
            received_.push_back(data);
            ended_.notify_all();
        }
    }

    std::string greeting_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::string> received_;
};

struct ClientRun {
    std::string received;
    int error = 0;  // errno of the first send or read that failed, 0 for a clean end
};

// Connects through the proxy, sends `data`, half-closes, and reads until the end.
ClientRun RunClient(uint16_t port, const std::string& data) {
    ClientRun run;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On a failed connect the run ends with nothing received and connect's errno as the error.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        run.error = errno;
        ::close(fd);
        return run;
    }
    // send may take only part of the data, so the loop resends from `sent`; n < 0 records errno,
    // while n == 0 just stops.
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) run.error = errno;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char chunk[4096];
    // Reads until end of stream. A read error such as ECONNRESET from a Reset fault is kept only
    // when no send failed first, so `error` holds the first failure.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) != 0;) {
        if (n < 0) {
            if (run.error == 0) run.error = errno;
            break;
        }
        run.received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return run;
}

// 200000 request bytes let the ToServer faults at 70000 strike mid-stream; 3000 greeting bytes do
// the same for the ToClient faults at 1000.
const std::string kGreeting(3000, 'g');
const std::string kRequest(200000, 'r');

TEST(FaultProxyTest, ClearConnectionsPassEveryByteBothWays) {
    SinkServer server(kGreeting);
    FaultProxy proxy(server.Port());
    const ClientRun run = RunClient(proxy.Port(), kRequest);
    EXPECT_EQ(run.received, kGreeting);
    EXPECT_EQ(run.error, 0);
    // Each Connections() call returns a snapshot; the one connection must count exactly what each
    // side sent.
    ASSERT_EQ(proxy.Connections().size(), 1u);
    EXPECT_EQ(proxy.Connections()[0].toServer, kRequest.size());
    EXPECT_EQ(proxy.Connections()[0].toClient, kGreeting.size());
}

// A slow link: every byte arrives, none before its delay; a cut still strikes at its byte.
TEST(FaultProxyTest, DelayedRepliesArriveWholeAndLate) {
    // The capability lines come first, so the renamed PIPELINING lies inside the first 1000 bytes
    // that the cut on connection 2 lets through.
    const std::string greeting = "+OK\r\nTOP\r\nPIPELINING\r\nUSER\r\n.\r\n" + kGreeting;
    SinkServer server(greeting);
    FaultProxy proxy(server.Port());
    proxy.SetReplyDelay(200);
    proxy.HideCapability("PIPELINING");
    proxy.Schedule(2, Fault::Cut(Direction::ToClient, 1000));
    const auto start = std::chrono::steady_clock::now();
    const ClientRun run = RunClient(proxy.Port(), kRequest);
    // The single reply alone costs at least the 200 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    std::string expected = greeting;
    // Only the first letter becomes X ("XIPELINING"), so the reply keeps its length and the byte
    // counts still hold.
    expected.replace(expected.find("PIPELINING"), 1, "X");
    EXPECT_EQ(run.received, expected);
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(server.Received(1).at(0), kRequest);

    // Connection 2 is cut after 1000 bytes towards the client: it gets exactly the first 1000
    // bytes of the same renamed, delayed reply.
    const ClientRun cut = RunClient(proxy.Port(), kRequest);
    EXPECT_EQ(cut.received, expected.substr(0, 1000));
    EXPECT_EQ(proxy.Connections().at(1).toClient, 1000u);
}

struct FaultCase {
    const char* name;
    Fault fault;
    std::optional<uint64_t> toServer;  // bytes the proxy passes to the server, when determined
    std::optional<uint64_t> toClient;  // and to the client
    std::optional<int> clientError;    // how the client's run ends: 0 cleanly, else errno
    bool serverGetsAll;                // all that passed arrives (an RST may drop the rest)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Marks a count or client error that a case leaves unchecked.
constexpr std::nullopt_t kAny = std::nullopt;

class FaultProxyFaultTest : public testing::TestWithParam<FaultCase> {};

// Only the second connection is scheduled: the first and third pass untouched, and the
// second carries exactly the bytes before its fault.
TEST_P(FaultProxyFaultTest, StrikesOnlyItsConnectionAfterExactlyItsBytes) {
    const FaultCase& c = GetParam();
    SinkServer server(kGreeting);
    FaultProxy proxy(server.Port());
    proxy.Schedule(2, c.fault);
    // Before any connection is accepted, scheduled connection 2 already counts as unstruck.
    EXPECT_EQ(proxy.Unstruck(), std::vector<int>{2});
    std::vector<ClientRun> runs;
    // The clients run one after another, so runs[0..2] are connections 1, 2 and 3 in the proxy's
    // numbering.
    for (int i = 0; i < 3; ++i) runs.push_back(RunClient(proxy.Port(), kRequest));

    EXPECT_EQ(runs[0].received, kGreeting);
    EXPECT_EQ(runs[2].received, kGreeting);
    if (c.clientError) {
        EXPECT_EQ(runs[1].error, *c.clientError);
    }
    const auto received = server.Received(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], kRequest);
    EXPECT_EQ(received[2], kRequest);
    // The faulted connection may carry less than a clean one, never more.
    EXPECT_LE(received[1].size(), kRequest.size());
    EXPECT_LE(runs[1].received.size(), kGreeting.size());

    EXPECT_TRUE(proxy.Unstruck().empty());
    const auto connections = proxy.Connections();
    // `scheduled` is a count, so false here means connection 1 had no faults.
    EXPECT_FALSE(connections[0].scheduled);
    EXPECT_TRUE(connections[1].struck);
    if (c.toServer) {
        EXPECT_EQ(connections[1].toServer, *c.toServer);
        // Reset cases set serverGetsAll to false: bytes the proxy passed may be dropped by the RST
        // before the server reads them.
        if (c.serverGetsAll) {
            EXPECT_EQ(received[1].size(), *c.toServer) << "the server got what passed";
        }
    }
    if (c.toClient) {
        EXPECT_EQ(connections[1].toClient, *c.toClient);
    }
}

// CutAtOnce strikes at byte 0, so not even the greeting passes, although the fault counts
// ToServer. StallThenGoOn only delays: every byte passes both ways and the client ends cleanly.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultProxyFaultTest,
    testing::Values(
        FaultCase{"CutToServer", Fault::Cut(Direction::ToServer, 70000), 70000, kAny, kAny, true},
        FaultCase{"CutToClient", Fault::Cut(Direction::ToClient, 1000), kAny, 1000, kAny, true},
        FaultCase{"ResetToServer", Fault::Reset(Direction::ToServer, 70000), 70000, kAny, ECONNRESET, false},
        FaultCase{"ResetToClient", Fault::Reset(Direction::ToClient, 1000), kAny, 1000, ECONNRESET, false},
        FaultCase{"CutAtOnce", Fault::Cut(Direction::ToServer, 0), 0, 0, kAny, true},
        FaultCase{"StallThenGoOn", Fault::Stall(Direction::ToServer, 70000, 300), kRequest.size(),
                  kGreeting.size(), 0, true}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace harbolinth
