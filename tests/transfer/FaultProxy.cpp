#include "tests/transfer/FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

namespace harbolinth::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 64 * 1024;

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

FaultProxy::Fd& FaultProxy::Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void FaultProxy::Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// One relayed connection. Each way has a buffer of what was read and not yet written; it
// is filled only when empty, so a byte limit is met exactly.
struct FaultProxy::Link {
    struct Way {
        std::string buffer;
        size_t offset = 0;       // of the first byte not yet written
        uint64_t forwarded = 0;  // bytes written to the far side
        bool ended = false;      // the near side closed its sending half
        bool shutDown = false;   // and the far side was told so
        bool Pending() const { return offset < buffer.size(); }
    };

    int number = 0;
    Fd client;
    Fd server;
    std::deque<Fault> faults;  // the first is the next to strike
    Clock::time_point stalledUntil{};
    Way toServer;
    Way toClient;

    Way& WayOf(Direction direction) { return direction == Direction::ToServer ? toServer : toClient; }
    int From(Direction direction) const {
        return direction == Direction::ToServer ? client.Get() : server.Get();
    }
    int To(Direction direction) const {
        return direction == Direction::ToServer ? server.Get() : client.Get();
    }
    bool Stalled() const { return Clock::now() < stalledUntil; }
    // How many more bytes may be read this way before the next fault must strike.
    uint64_t Allowance(Direction direction) {
        if (faults.empty() || faults.front().direction != direction) return kChunk;
        const uint64_t limit = faults.front().afterBytes;
        const Way& way = WayOf(direction);
        return limit > way.forwarded ? std::min<uint64_t>(kChunk, limit - way.forwarded) : 0;
    }
    bool Over() const { return toServer.shutDown && toClient.shutDown; }
};

FaultProxy::FaultProxy(uint16_t targetPort) : targetPort_(targetPort) {
    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    ::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_.Get(), 16);
    socklen_t size = sizeof address;
    ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    wake_.Reset(::eventfd(0, EFD_CLOEXEC));
    thread_ = std::thread([this] { Serve(); });
}

FaultProxy::~FaultProxy() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    thread_.join();
}

void FaultProxy::Schedule(int connection, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    schedule_[connection] = std::move(faults);
}

int FaultProxy::Accepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

std::vector<FaultProxy::Connection> FaultProxy::Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<int> FaultProxy::Unstruck() {
    std::lock_guard lock(mutex_);
    std::vector<int> numbers;
    for (const auto& [number, faults] : schedule_) {
        const bool accepted = number <= static_cast<int>(connections_.size());
        if (!accepted || connections_[number - 1].struck < faults.size()) numbers.push_back(number);
    }
    return numbers;
}

void FaultProxy::Record(const Link& link) {
    std::lock_guard lock(mutex_);
    Connection& connection = connections_[link.number - 1];
    connection.toServer = link.toServer.forwarded;
    connection.toClient = link.toClient.forwarded;
}

void FaultProxy::Accept(std::vector<std::unique_ptr<Link>>& links) {
    Fd client(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Get() < 0) return;
    auto link = std::make_unique<Link>();
    {
        std::lock_guard lock(mutex_);
        connections_.emplace_back();
        link->number = static_cast<int>(connections_.size());
        const auto scheduled = schedule_.find(link->number);
        if (scheduled != schedule_.end()) {
            link->faults.assign(scheduled->second.begin(), scheduled->second.end());
            connections_.back().scheduled = link->faults.size();
        }
    }
    // Loopback: the connect is done before it returns.
    Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in target = Loopback(targetPort_);
    if (::connect(server.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return;
    SetNonBlocking(client.Get());
    SetNonBlocking(server.Get());
    link->client = std::move(client);
    link->server = std::move(server);
    if (StrikeIfDue(*link)) links.push_back(std::move(link));
}

bool FaultProxy::StrikeIfDue(Link& link) {
    if (link.faults.empty()) return true;
    const Fault fault = link.faults.front();
    const Link::Way& way = link.WayOf(fault.direction);
    if (way.Pending() || way.forwarded < fault.afterBytes) return true;
    link.faults.pop_front();
    Record(link);
    {
        std::lock_guard lock(mutex_);
        ++connections_[link.number - 1].struck;
    }
    if (fault.kind == Fault::Kind::Stall) {
        link.stalledUntil = Clock::now() + std::chrono::milliseconds(fault.stallMs);
        // A fault right behind it strikes as soon as the stall ends.
        return true;
    }
    for (int fd : {link.client.Get(), link.server.Get()}) {
        if (fault.kind == Fault::Kind::Reset) {
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        } else {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    return false;
}

bool FaultProxy::Receive(Link& link, Direction direction) {
    Link::Way& way = link.WayOf(direction);
    const uint64_t allowance = link.Allowance(direction);
    if (way.Pending() || way.ended || allowance == 0) return true;
    way.buffer.resize(allowance);
    const ssize_t n = ::recv(link.From(direction), way.buffer.data(), way.buffer.size(), 0);
    if (n < 0) {
        way.buffer.clear();
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    way.buffer.resize(static_cast<size_t>(n));
    way.offset = 0;
    if (n == 0) way.ended = true;
    return Forward(link, direction);
}

bool FaultProxy::Forward(Link& link, Direction direction) {
    Link::Way& way = link.WayOf(direction);
    while (way.Pending()) {
        const ssize_t n = ::send(link.To(direction), way.buffer.data() + way.offset,
                                 way.buffer.size() - way.offset, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        way.offset += static_cast<size_t>(n);
        way.forwarded += static_cast<uint64_t>(n);
    }
    Record(link);
    if (way.ended && !way.shutDown) {
        ::shutdown(link.To(direction), SHUT_WR);
        way.shutDown = true;
    }
    return StrikeIfDue(link);
}

void FaultProxy::Serve() {
    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
        // A fault that came due while its link stalled strikes now.
        std::erase_if(links, [&](const auto& link) { return !link->Stalled() && !StrikeIfDue(*link); });
        std::vector<pollfd> polled{{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
        std::vector<std::pair<Link*, Direction>> owners;  // per entry after the first two
        int timeoutMs = -1;
        for (const auto& link : links) {
            if (link->Stalled()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      link->stalledUntil - Clock::now()).count() + 1;
                timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
                continue;
            }
            for (Direction direction : {Direction::ToServer, Direction::ToClient}) {
                Link::Way& way = link->WayOf(direction);
                if (way.Pending()) {
                    polled.push_back({link->To(direction), POLLOUT, 0});
                    owners.emplace_back(link.get(), direction);
                } else if (!way.ended && link->Allowance(direction) > 0) {
                    polled.push_back({link->From(direction), POLLIN, 0});
                    owners.emplace_back(link.get(), direction);
                }
            }
        }
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) return;
        if (polled[0].revents != 0) return;
        if (polled[1].revents & POLLIN) Accept(links);
        std::vector<Link*> over;
        for (size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            auto [link, direction] = owners[i - 2];
            if (std::find(over.begin(), over.end(), link) != over.end()) continue;
            const bool alive = (polled[i].events & POLLOUT) ? Forward(*link, direction) : Receive(*link, direction);
            if (!alive || link->Over()) over.push_back(link);
        }
        std::erase_if(links, [&](const auto& link) {
            return std::find(over.begin(), over.end(), link.get()) != over.end();
        });
    }
}

}  // namespace harbolinth::test
