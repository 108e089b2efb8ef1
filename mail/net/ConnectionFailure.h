#pragma once

#include <string>

namespace harbolinth {

// Why the last login of a mail client did not get through, in terms a user can act on:
// which server (the mail server's own name and port, also when a proxy stands between)
// and what happened. The protocol clients keep the last one; the front ends put it into
// words (a failed login is otherwise only "network trouble").
struct ConnectionFailure {
    enum class Cause {
        None,                  // the last login got through, was cancelled, or none was tried
        Refused,               // nothing takes connections there
        HostNotFound,          // the name does not resolve
        TimedOut,              // no answer in time
        Unreachable,           // no route to that network or host
        CertificateUntrusted,  // the TLS certificate did not verify
        TlsFailed,             // TLS could not be set up for another reason
        TlsUnavailable,        // no STLS/STARTTLS offered, and plain logins are not allowed
        ProxyFailed,           // the proxy did not open the way to the server
        ProxyUnreachable,      // the proxy itself could not be reached
        ProxyRefused,          // the proxy would not (or could not) connect to the server
        ProxyLoginRefused,     // the proxy wanted a login it did not get, or refused it
        NoGreeting,            // connected, but the server did not greet or went away
        LoginRefused,          // the user name or password was refused
        Other,
    };

    // How far the login had come when it failed.
    enum class Stage { Connecting, Greeting, Securing, Authenticating };

    std::string host;
    int port = 0;
    Cause cause = Cause::None;
    int result = 0;  // the client's result behind it, for a report
    bool throughProxy = false;

    bool IsSet() const { return cause != Cause::None; }
    bool IsProxyCause() const {
        return cause == Cause::ProxyFailed || cause == Cause::ProxyUnreachable ||
               cause == Cause::ProxyRefused || cause == Cause::ProxyLoginRefused;
    }

    // The cause of a failed socket step: result is a Winsock number, -1 or a Socket
    // constant; relayFailure is why the relay's tunnel did not open (None when it did, or
    // when there is no relay), which is then the cause of whatever the client saw.
    static Cause FromSocketResult(int result, Stage stage, Cause relayFailure);
};

}  // namespace harbolinth
