/*
 * Turns the result of a failed socket step into a Cause a user can act on. A success or a cancel
 * gives None, and a relay tunnel that failed outranks everything else. Known Winsock numbers and
 * the certificate constant map to a specific cause; any other number is judged by how far the
 * login had come.
 */
#include "mail/net/ConnectionFailure.h"

#include "mail/net/Socket.h"

namespace harbolinth {

ConnectionFailure::Cause ConnectionFailure::FromSocketResult(int result, Stage stage,
                                                             Cause relayFailure) {
    if (result == 0 || result == Socket::kCancelled) return Cause::None;
    // Whatever the client saw afterwards (a closed connection, a failed handshake) follows
    // from the tunnel that never opened.
    if (relayFailure != Cause::None) return relayFailure;
    switch (result) {
        case Socket::kCertificateUntrusted: return Cause::CertificateUntrusted;
        case wsa::kConnectionRefused: return Cause::Refused;
        case wsa::kHostNotFound: return Cause::HostNotFound;
        case wsa::kTimedOut: return Cause::TimedOut;
        case wsa::kNetworkUnreachable:
        case wsa::kHostUnreachable:
        case wsa::kNetworkDown:
        case wsa::kHostDown: return Cause::Unreachable;
        default: break;
    }
    // Example: a result outside the list above gives NoGreeting at Stage::Greeting, but only Other
    // at Connecting or Authenticating, where nothing more specific can be said.
    switch (stage) {
        case Stage::Connecting: return Cause::Other;
        case Stage::Greeting: return Cause::NoGreeting;
        case Stage::Securing: return Cause::TlsFailed;
        case Stage::Authenticating: return Cause::Other;
    }
    return Cause::Other;
}

}  // namespace harbolinth
