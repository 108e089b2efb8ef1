/*
 * Turns a POSIX errno value into the Winsock number that callers compare, through one switch.
 * Several errno values share one Winsock number, and any value not named in a case becomes
 * kSystemCallFailure.
 */
#include "mail/net/WinsockError.h"

#include <cerrno>

namespace harbolinth::wsa {

int FromErrno(int error) {
    switch (error) {
    case EINTR: return kInterrupted;
    case EBADF: return kBadHandle;
    // Both permission errors fall into Winsock's single access-denied number.
    case EACCES:
    case EPERM: return kAccessDenied;
    case EFAULT: return kFault;
    case EINVAL: return kInvalidArgument;
    // Both the per-process and the system-wide descriptor limits become kTooManySockets.
    case EMFILE:
    case ENFILE: return kTooManySockets;
    // EWOULDBLOCK has no case of its own; where it has EAGAIN's value, it lands here too.
    case EAGAIN: return kWouldBlock;
    case EINPROGRESS: return kInProgress;
    case EALREADY: return kAlready;
    case ENOTSOCK: return kNotSocket;
    case EMSGSIZE: return kMessageSize;
    case EPROTOTYPE: return kProtocolType;
    case ENOPROTOOPT: return kNoProtocolOption;
    case EPROTONOSUPPORT: return kProtocolNotSupported;
    case EOPNOTSUPP: return kNotSupported;
    case EAFNOSUPPORT: return kAddressFamily;
    case EADDRINUSE: return kAddressInUse;
    case EADDRNOTAVAIL: return kAddressNotAvailable;
    case ENETDOWN: return kNetworkDown;
    case ENETUNREACH: return kNetworkUnreachable;
    case ENETRESET: return kNetworkReset;
    case ECONNABORTED: return kConnectionAborted;
    // Writing to a connection the peer has reset or closed: Winsock reports a reset.
    case ECONNRESET:
    case EPIPE: return kConnectionReset;
    // Running out of kernel buffers and running out of memory both become kNoBuffers.
    case ENOBUFS:
    case ENOMEM: return kNoBuffers;
    case EISCONN: return kAlreadyConnected;
    case ENOTCONN: return kNotConnected;
    case ESHUTDOWN: return kShutdown;
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return kConnectionRefused;
    case EHOSTDOWN: return kHostDown;
    case EHOSTUNREACH: return kHostUnreachable;
    // Every unlisted errno ends here, including any value added to the system later.
    default: return kSystemCallFailure;
    }
}

}  // namespace harbolinth::wsa
