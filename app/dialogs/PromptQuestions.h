#pragma once

#include <QString>
#include <cstdint>

namespace harbolinth {

// What the overwrite question shows: a transfer's target already exists.
struct OverwriteQuestion {
    QString fileName;  // may come from mail: shown as plain text only
    QString folder;    // the target's folder, as the user knows it
    bool folderInMailbox = false;
    uint64_t existingSize = 0;
    uint64_t existingTime = 0;  // FILETIME, shown in local time
    uint64_t newSize = 0;
    uint64_t newTime = 0;
};

// A mail server's certificate that does not verify, offered to the user to trust.
struct CertificateQuestion {
    QString server;       // host name (and port) the account connects to
    QString fingerprint;  // SHA-256 of the certificate, hexadecimal
};

}  // namespace harbolinth
