#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/ProxySettings.h"

namespace harbolinth {

// One mail account as the mailbox drive and the transfers use it. The defaults are the login
// dialog's; they also stand for values missing from a hand-edited "Config.xml".
class AccountRecord {
public:
    // File jobs count a block's bytes in 32 bits: the largest block size in megabytes.
    static constexpr int32_t kLargestBlockSize = 4095;

    std::string pop3Server;
    int32_t pop3Port = 110;
    std::string smtpServer;
    int32_t smtpPort = 25;
    std::string userName;  // the full mail address
    std::string password;  // memory only
    int32_t ssl = 0;  // 1: TLS from the first byte (implicit TLS)
    // Without ssl the connection must become TLS by STLS/STARTTLS before the login; 1 lets
    // the login go in the clear when the server does not offer it. Only the user sets it.
    int32_t plainLogin = 0;
    int32_t blockSize = 5;  // megabytes
    int32_t compress = 1;
    // SHA-256 of a server certificate the user trusts although it does not verify (64
    // lower-case hex digits); empty for none.
    std::string trustedFingerprint;
    std::string fileListPath;
    ProxySettings proxy;
};

// Accounts by user name, in byte order of the names.
using AccountMap = std::map<std::string, AccountRecord>;

}  // namespace harbolinth
