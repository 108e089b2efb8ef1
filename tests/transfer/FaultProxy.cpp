/*
 * Relays TCP connections on loopback for tests and can inject faults into them. It listens on a
 * port the kernel chooses, and for each accepted client connects to the target and copies bytes
 * both ways on one background thread driven by poll. Connections are numbered from 1 in the order
 * they are accepted. Schedule, SetReplyDelay and HideCapability store settings under mutex_, and
 * Accept copies them into each Link; the serving thread writes the bytes forwarded and the faults
 * struck back into connections_ for the test thread to read. The destructor wakes the thread
 * through an eventfd and joins it.
 */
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

// The most bytes a single recv takes, and the Allowance when no fault limits a direction.
constexpr size_t kChunk = 64 * 1024;

// Non-blocking sockets make recv and send return EAGAIN instead of blocking the single thread that
// serves every link.
void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Port 0 lets bind pick a free port.
sockaddr_in Loopback(uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    address.sin_port = htons(port);
    return address;
}

// The CAPA line "name" becomes "Xame" wherever it stands whole on its line.
void RenameCapability(std::string& bytes, const std::string& name) {
    // An empty name would build "\r\n\r\n" and match blank lines, so it is ignored.
    if (name.empty()) return;
    const std::string line = "\r\n" + name + "\r\n";
    // The search resumes at at + 1, so when two adjacent lines match, the CRLF they share is found
    // again. The match must fall within one read, since each chunk is renamed alone.
    for (size_t at = bytes.find(line); at != std::string::npos; at = bytes.find(line, at + 1)) {
        bytes[at + 2] = 'X';
    }
}

}  // namespace

// Reset closes the descriptor already held before taking the other's. Clearing other.fd_ keeps the
// descriptor from being closed twice, and a self-move is left alone.
FaultProxy::Fd& FaultProxy::Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

// A negative fd_ means nothing is open.
void FaultProxy::Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// One relayed connection. Each way has a buffer of what was read and not yet written; it
// is filled only when empty, so a byte limit is met exactly.
struct FaultProxy::Link {
    // A chunk read from the server, with the time at which it may be forwarded.
    struct Delayed {
        Clock::time_point due;
        std::string bytes;
    };
    struct Way {
        std::string buffer;
        size_t offset = 0;       // of the first byte not yet written
        std::deque<Delayed> delayed;  // read, held back until due (a slow link)
        uint64_t held = 0;            // bytes in delayed
        uint64_t forwarded = 0;  // bytes written to the far side
        bool ended = false;      // the near side closed its sending half
        bool shutDown = false;   // and the far side was told so
        bool Pending() const { return offset < buffer.size(); }
        // Read and not yet written.
        uint64_t InFlight() const { return buffer.size() - offset + held; }
        // Only the front needs checking: every chunk gets the same delay from the steady clock, so
        // due times never decrease.
        bool Due(Clock::time_point now) const { return !delayed.empty() && delayed.front().due <= now; }
        // Moves the first held bytes into the buffer once they are due and it is empty.
        bool TakeDue() {
            if (Pending() || !Due(Clock::now())) return false;
            buffer = std::move(delayed.front().bytes);
            offset = 0;
            held -= buffer.size();
            delayed.pop_front();
            return true;
        }
    };

    // A 1-based index into connections_.
    int number = 0;
    Fd client;
    Fd server;
    std::deque<Fault> faults;  // the first is the next to strike
    // The default time point is in the past, so a new link is not stalled.
    Clock::time_point stalledUntil{};
    std::chrono::milliseconds replyDelay{0};
    std::string hiddenCapability;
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
        const uint64_t through = way.forwarded + way.InFlight();
        return limit > through ? std::min<uint64_t>(kChunk, limit - through) : 0;
    }
    // Bytes from the server are held back: reading goes on while earlier ones wait.
    bool Delays(Direction direction) const {
        return direction == Direction::ToClient && replyDelay.count() > 0;
    }
    // Both halves have been shut down, so nothing more can pass and the link is dropped.
    bool Over() const { return toServer.shutDown && toClient.shutDown; }
};

FaultProxy::FaultProxy(uint16_t targetPort, const char* targetAddress)
    : targetPort_(targetPort), targetAddress_(targetAddress) {
    // Binding to port 0 and reading the port back with getsockname tells tests which port to
    // connect to.
    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    ::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_.Get(), 16);
    socklen_t size = sizeof address;
    ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    wake_.Reset(::eventfd(0, EFD_CLOEXEC));
    // The thread starts last, after every descriptor it uses is set.
    thread_ = std::thread([this] { Serve(); });
}

FaultProxy::~FaultProxy() {
    const uint64_t one = 1;
    // Serve sees the eventfd become readable and returns. The links it holds close as its vector
    // is destroyed, before join returns.
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    thread_.join();
}

void FaultProxy::Schedule(int connection, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    // Faults are copied into a link at accept time, so a schedule covers only connections accepted
    // later, and it replaces any earlier schedule for that number.
    schedule_[connection] = std::move(faults);
}

void FaultProxy::SetReplyDelay(uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    replyDelayMs_ = delayMs;
}

void FaultProxy::HideCapability(std::string capability) {
    std::lock_guard lock(mutex_);
    hiddenCapability_ = std::move(capability);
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
        // Connection number n exists once n connections have been accepted. A scheduled connection
        // that was never accepted counts as unstruck.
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
    // The client descriptor closes when the local Fd goes out of scope on any early return.
    Fd client(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Get() < 0) return;
    auto link = std::make_unique<Link>();
    {
        std::lock_guard lock(mutex_);
        // The entry is added before connecting, so a connection whose target refuses still counts
        // in Accepted and Unstruck.
        connections_.emplace_back();
        link->number = static_cast<int>(connections_.size());
        link->replyDelay = std::chrono::milliseconds(replyDelayMs_);
        link->hiddenCapability = hiddenCapability_;
        const auto scheduled = schedule_.find(link->number);
        if (scheduled != schedule_.end()) {
            link->faults.assign(scheduled->second.begin(), scheduled->second.end());
            connections_.back().scheduled = link->faults.size();
        }
    }
    // Loopback: the connect is done before it returns.
    Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in target = Loopback(targetPort_, targetAddress_.c_str());
    // On failure the link is dropped, and the client socket closes with its Fd.
    if (::connect(server.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return;
    SetNonBlocking(client.Get());
    SetNonBlocking(server.Get());
    link->client = std::move(client);
    link->server = std::move(server);
    // A fault due after 0 bytes strikes before any byte flows, and a link it ends is never kept.
    if (StrikeIfDue(*link)) links.push_back(std::move(link));
}

// Returns whether the link stays open. Only the front fault is checked. It waits until the
// scheduled number of bytes has been forwarded and nothing read in that direction is still unsent,
// so the far side has received exactly that many bytes.
bool FaultProxy::StrikeIfDue(Link& link) {
    if (link.faults.empty()) return true;
    const Fault fault = link.faults.front();
    const Link::Way& way = link.WayOf(fault.direction);
    if (way.InFlight() > 0 || way.forwarded < fault.afterBytes) return true;
    link.faults.pop_front();
    Record(link);
    {
        std::lock_guard lock(mutex_);
        ++connections_[link.number - 1].struck;
    }
    if (fault.kind == Fault::Kind::Stall) {
        // Only time stops a stall: Serve skips a stalled link when polling and waits for it with a
        // timeout.
        link.stalledUntil = Clock::now() + std::chrono::milliseconds(fault.stallMs);
        // A fault right behind it strikes as soon as the stall ends.
        return true;
    }
    // SO_LINGER with zero time makes closing send a reset. The close happens when the caller drops
    // the link after this returns false. Any other kind shuts both sockets down in both
    // directions.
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
    const bool delays = link.Delays(direction);
    // A new read waits until the buffer is empty, unless replies are delayed, because delayed
    // reads go to the queue instead.
    if ((way.Pending() && !delays) || way.ended || allowance == 0) return true;
    std::string bytes(allowance, '\0');
    const ssize_t n = ::recv(link.From(direction), bytes.data(), bytes.size(), 0);
    // Errors other than would-block and interruption end the link.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    bytes.resize(static_cast<size_t>(n));
    if (n == 0) way.ended = true;
    if (direction == Direction::ToClient) RenameCapability(bytes, link.hiddenCapability);
    if (delays) {
        // End of stream queues nothing. Setting ended lets Forward shut down the far side once the
        // queue drains.
        if (n > 0) {
            way.held += bytes.size();
            way.delayed.push_back({Clock::now() + link.replyDelay, std::move(bytes)});
        }
    } else {
        way.buffer = std::move(bytes);
        way.offset = 0;
    }
    return Forward(link, direction);
}

bool FaultProxy::Forward(Link& link, Direction direction) {
    Link::Way& way = link.WayOf(direction);
    // Sends until the socket would block, refilling the buffer from delayed chunks as they come
    // due.
    while (way.Pending() || way.TakeDue()) {
        const ssize_t n = ::send(link.To(direction), way.buffer.data() + way.offset,
                                 way.buffer.size() - way.offset, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        way.offset += static_cast<size_t>(n);
        way.forwarded += static_cast<uint64_t>(n);
    }
    Record(link);
    // Passing the half-close on waits for every byte read this way to be sent, including held
    // ones.
    if (way.ended && !way.shutDown && way.InFlight() == 0) {
        ::shutdown(link.To(direction), SHUT_WR);
        way.shutDown = true;
    }
    // Forwarding can bring a fault to its byte count, so the check follows every send.
    return StrikeIfDue(link);
}

void FaultProxy::Serve() {
    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
        // A fault that came due while its link stalled strikes now; held bytes that came
        // due go on.
        std::erase_if(links, [&](const auto& link) {
            if (link->Stalled()) return false;
            if (link->toClient.Due(Clock::now()) && !link->toClient.Pending() &&
                (!Forward(*link, Direction::ToClient) || link->Over())) {
                return true;
            }
            return !StrikeIfDue(*link);
        });
        // The first two entries are always the wake eventfd and the listening socket. owners lines
        // up with the entries that follow them.
        std::vector<pollfd> polled{{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
        std::vector<std::pair<Link*, Direction>> owners;  // per entry after the first two
        // -1 makes poll wait with no timeout. A stall or a held chunk shortens it to the earliest
        // deadline.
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
                } else if (!way.delayed.empty()) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          way.delayed.front().due - Clock::now()).count() + 1;
                    // A chunk already due gives a timeout of 0 rather than a negative value, which
                    // poll would take as no timeout.
                    const int wait = static_cast<int>(std::max<int64_t>(left, 0));
                    timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
                }
                // While replies are delayed, reading goes on with bytes pending, so the delay does
                // not throttle reads.
                if ((!way.Pending() || link->Delays(direction)) && !way.ended &&
                    link->Allowance(direction) > 0) {
                    polled.push_back({link->From(direction), POLLIN, 0});
                    owners.emplace_back(link.get(), direction);
                }
            }
        }
        // Any poll error other than an interruption ends the thread, and the open links close with
        // it.
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) return;
        if (polled[0].revents != 0) return;
        if (polled[1].revents & POLLIN) Accept(links);
        std::vector<Link*> over;
        for (size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            auto [link, direction] = owners[i - 2];
            // A link can have several ready entries. Once one of them ends the link, the rest are
            // skipped.
            if (std::find(over.begin(), over.end(), link) != over.end()) continue;
            // POLLOUT entries were added only for pending buffers, and POLLIN entries only for
            // reads. A hang-up or an error shows up in recv or send.
            const bool alive = (polled[i].events & POLLOUT) ? Forward(*link, direction) : Receive(*link, direction);
            if (!alive || link->Over()) over.push_back(link);
        }
        // Erasing destroys each link, which closes both of its sockets.
        std::erase_if(links, [&](const auto& link) {
            return std::find(over.begin(), over.end(), link.get()) != over.end();
        });
    }
}

}  // namespace harbolinth::test
