#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "infra/thread/ThreadBase.h"
#include "mail/net/ConnectionFailure.h"
#include "mail/net/RelayParameters.h"
#include "platform/Event.h"

namespace harbolinth {

class RelaySettings;

// The local relay of one proxied mail connection. Each run listens on 127.0.0.1 at the
// configured port, accepts one connection from its mail client, opens a tunnel to the mail
// server through the proxy (HTTP CONNECT, SOCKS 4/4A or SOCKS 5), or directly when the
// destination is in the direct lists, and copies bytes both ways until the server side
// closes. Then the run ends; the next Start runs a new one.
//
// Proxy user names, passwords, SOCKS 5 methods and the direct lists come from the
// environment or the parameter file (RelaySettings); passwords never reach a log line.
// Diagnostics go to standard error with "ERROR: " in front.
//
// Start (from ThreadBase) on a relay whose run is alive returns 22 and changes nothing.
// Terminate is cooperative: it shuts the run's sockets down, so its mail client sees the
// connection end at once, and the body returns without further work. Every wait of the
// body also ends on the stop event.
class ProxyServer : public ThreadBase {
public:
    static constexpr size_t kCopyBufferSize = 1024;
    static constexpr int kDefaultSocksPort = 1080;
    static constexpr int kDefaultHttpPort = 80;
    // A proxy that keeps redirecting or challenging is given up on after this many tries.
    static constexpr int kMaxProxyConnects = 10;

    ProxyServer();
    ~ProxyServer() override;

    // Copies the parameters for the following runs. Call while no run is alive. A new
    // configuration forgets what earlier runs learnt (the proxy's demand for basic
    // authentication, the proxy user).
    void Configure(const RelayParameters& parameters);
    const RelayParameters& Parameters() const { return parameters_; }

    // Starts a run as ThreadBase::Start does (22 while a run is alive), after forgetting
    // the ready signals and the port of the previous run: a signal the client did not wait
    // for would otherwise let its next wait return before the new run listens. A run that
    // was terminated is first waited for. Call it on the ProxyServer, not on its base.
    int32_t Start();

    // The address and port the run's one client connects from (Socket::BindLoopback, then
    // Socket::LocalAddress). The run takes only a connection from there: any other program
    // on this machine could connect to the listening port first and use the tunnel, the
    // proxy's credentials with it. Set it after Start and before the client connects; a
    // run without it accepts nobody. Start forgets it.
    void ExpectClient(const sockaddr_in& client);

    // Why the current run ended without opening its tunnel: ProxyUnreachable,
    // ProxyRefused, ProxyLoginRefused, or ProxyFailed for anything else. None while it
    // runs and after a tunnel opened.
    ConnectionFailure::Cause TunnelFailure() const { return tunnelFailure_.load(); }

    // Auto-reset. Set twice per run: when the relay listens (or could not), and when the
    // tunnel is open (or the run failed or was stopped before). Waiting for the first is
    // enough before connecting; a failed tunnel shows as the connection closing.
    platform::Event& ReadyEvent() { return ready_; }

    // The port the current run listens on (useful with listenPort 0); 0 until it listens.
    uint16_t ListenPort() const { return listenPort_.load(); }

protected:
    // 0 when a tunnel was opened and its copying ended; -1 when the run failed or was
    // stopped before the tunnel opened.
    int32_t Run() override;
    void OnTerminate() override;

private:
    bool Listen(int& listenFd);
    int Accept(int listenFd);
    bool IsClient(const sockaddr_in& peer);
    int OpenTunnel(const RelaySettings& settings);
    // Notes why the tunnel did not open; -1.
    int TunnelFailed(ConnectionFailure::Cause cause);
    int ConnectTo(const std::string& host, int port);
    void CopyData(int localFd, int proxyFd);

    // The sockets Terminate shuts down; the body alone closes them.
    void Track(int fd);
    void CloseTracked(int fd);

    RelayParameters parameters_;
    // Kept from one run to the next until the next Configure.
    std::string proxyUser_;
    bool basicAuthRequired_ = false;

    platform::Event ready_{false, false};
    std::atomic<uint16_t> listenPort_{0};
    std::atomic<ConnectionFailure::Cause> tunnelFailure_{ConnectionFailure::Cause::None};

    std::mutex clientMutex_;
    sockaddr_in client_{};

    std::mutex socketsMutex_;
    std::vector<int> sockets_;
};

}  // namespace harbolinth
