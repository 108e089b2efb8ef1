#pragma once

namespace harbolinth::wsa {

// The Winsock error numbers that the protocol clients compare. Only the socket layer
// translates errno into these; everything above it sees Winsock numbers.
inline constexpr int kInterrupted = 10004;      // WSAEINTR: a wait was cancelled by its event
inline constexpr int kBadHandle = 10009;        // WSAEBADF
inline constexpr int kAccessDenied = 10013;     // WSAEACCES
inline constexpr int kFault = 10014;            // WSAEFAULT
inline constexpr int kInvalidArgument = 10022;  // WSAEINVAL
inline constexpr int kTooManySockets = 10024;   // WSAEMFILE
inline constexpr int kWouldBlock = 10035;       // WSAEWOULDBLOCK
inline constexpr int kInProgress = 10036;       // WSAEINPROGRESS
inline constexpr int kAlready = 10037;          // WSAEALREADY
inline constexpr int kNotSocket = 10038;        // WSAENOTSOCK
inline constexpr int kMessageSize = 10040;      // WSAEMSGSIZE
inline constexpr int kProtocolType = 10041;     // WSAEPROTOTYPE
inline constexpr int kNoProtocolOption = 10042; // WSAENOPROTOOPT
inline constexpr int kProtocolNotSupported = 10043;  // WSAEPROTONOSUPPORT
inline constexpr int kNotSupported = 10045;     // WSAEOPNOTSUPP
inline constexpr int kAddressFamily = 10047;    // WSAEAFNOSUPPORT
inline constexpr int kAddressInUse = 10048;     // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
inline constexpr int kNetworkDown = 10050;      // WSAENETDOWN
inline constexpr int kNetworkUnreachable = 10051;   // WSAENETUNREACH
inline constexpr int kNetworkReset = 10052;     // WSAENETRESET
inline constexpr int kConnectionAborted = 10053;    // WSAECONNABORTED
inline constexpr int kConnectionReset = 10054;  // WSAECONNRESET
inline constexpr int kNoBuffers = 10055;        // WSAENOBUFS
inline constexpr int kAlreadyConnected = 10056; // WSAEISCONN
inline constexpr int kNotConnected = 10057;     // WSAENOTCONN
inline constexpr int kShutdown = 10058;         // WSAESHUTDOWN
inline constexpr int kTimedOut = 10060;         // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;    // WSAECONNREFUSED
inline constexpr int kHostDown = 10064;         // WSAEHOSTDOWN
inline constexpr int kHostUnreachable = 10065;  // WSAEHOSTUNREACH
inline constexpr int kSystemCallFailure = 10107;    // WSASYSCALLFAILURE
inline constexpr int kHostNotFound = 11001;     // WSAHOST_NOT_FOUND

// The Winsock number for a POSIX errno value. A value without a Winsock counterpart
// becomes kSystemCallFailure rather than a number that means something else there.
int FromErrno(int error);

}  // namespace harbolinth::wsa
