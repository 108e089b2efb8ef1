#pragma once

#include <cstdint>

namespace harbolinth {

// Results are HRESULT-style codes: negative is failure. Nothing throws across modules.
using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
// Returned by some mailbox operations, among them the listing of "/" with no AsyncResult.
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
// The node is not cached or not listed; a short read; completing an item that is complete.
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT E_FILE_NOT_FOUND = MakeHResult(0x80070002u);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_FILE_EXISTS = MakeHResult(0x80070050u);

// The system's own failures, facility 0x4F.
inline constexpr HRESULT E_MAIL_FAILED = MakeHResult(0x804F0000u);
inline constexpr HRESULT E_MAIL_LOGON_REFUSED = MakeHResult(0x804F0008u);
inline constexpr HRESULT E_SMTP_CONNECT_FAILED = MakeHResult(0x804F000Bu);
inline constexpr HRESULT E_MAIL_MESSAGE_REFUSED = MakeHResult(0x804F0011u);
inline constexpr HRESULT E_MAIL_REFRESH_CANCELLED = MakeHResult(0x804F0012u);
// The mail server's TLS certificate does not verify and is not the one the user trusts;
// the client's PeerFingerprint() names it.
inline constexpr HRESULT E_MAIL_CERTIFICATE_UNTRUSTED = MakeHResult(0x804F0013u);
// A transfer's source or destination path is longer than the job files hold (260
// characters): the transfer is refused when it is made, never cut short in a file. The
// user is told "路径长度超过260个字符，无法传输" (JobManager::kPathTooLongText).
inline constexpr HRESULT E_PATH_TOO_LONG = MakeHResult(0x804F0014u);
// A listed mail is no longer in the mailbox (another client deleted it since the listing).
inline constexpr HRESULT E_MAIL_GONE = MakeHResult(0x804F0015u);
// The server offers no TLS (no STLS, no STARTTLS) and the account does not allow a login in
// the clear: nothing secret was sent.
inline constexpr HRESULT E_MAIL_TLS_REQUIRED = MakeHResult(0x804F0016u);
// What came back from the mailbox is not what was stored: a part's attachment, or the whole
// file, does not match the SHA-256 its mails carry (a mail altered or damaged on the
// server). Nothing is placed.
inline constexpr HRESULT E_CONTENT_MISMATCH = MakeHResult(0x804F0017u);
// A download's fetched parts are not all there any more when it is to be completed (an
// earlier completion used them up, or they were removed): they are fetched again.
inline constexpr HRESULT E_PARTS_MISSING = MakeHResult(0x804F0018u);
// An archive that came by mail holds a link, a device or a FIFO (ERROR_BAD_FILE_TYPE):
// nothing of it is placed.
inline constexpr HRESULT E_UNSAFE_ARCHIVE = MakeHResult(0x800700DEu);
// An archive that came by mail unpacks to more than the unpacking limit allows
// (ERROR_DISK_FULL): it is stopped and what it made removed.
inline constexpr HRESULT E_ARCHIVE_TOO_LARGE = MakeHResult(0x80070070u);

// A system error number as a failure code: 0x80070000 plus the low 16 bits; a value that
// is not positive is passed through unchanged.
constexpr HRESULT HResultFromSystemError(int error) {
    return error > 0 ? MakeHResult(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu))
                     : static_cast<HRESULT>(error);
}

}  // namespace harbolinth
