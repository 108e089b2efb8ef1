#pragma once

#include <cstdint>
#include <string>

namespace harbolinth {

// What the mailbox drive tells one relay: where to listen, which proxy to go through and
// where the tunnel leads.
struct RelayParameters {
    static constexpr int32_t kMethodSocks = 2;
    static constexpr int32_t kMethodHttp = 3;

    int32_t method = 0;            // kMethodSocks or kMethodHttp
    std::string proxy;             // "host:port"; "http://", "user@" and a path are accepted too
    int32_t listenPort = 0;        // mail server port + 2000; 0 takes any free port
    std::string destinationHost;   // the mail server's host name
    int32_t destinationPort = 0;   // the mail server's port
    int32_t reserved = 0;
    int32_t socksVersion = 0;      // 4 or 5 with kMethodSocks
    int32_t resolve = 0;           // 0: the proxy resolves the destination name
    // The account's proxy credentials. When set they are used instead of the environment
    // and the parameter file; the password stays in memory.
    std::string user;
    std::string password;
};

}  // namespace harbolinth
