#include "mail/smtp/SMTP.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "mail/net/ProxyServer.h"
#include "mail/smtp/Base64LineEncoder.h"
#include "mail/smtp/MailDate.h"
#include "mail/smtp/MimeComposer.h"
#include "mail/smtp/SMTPAttachment.h"
#include "platform/EventWait.h"

namespace harbolinth {
namespace {

// A host whose name holds this is reached with TLS from the first byte, whatever the
// account says, except on the ports where STARTTLS gives it TLS anyway.
constexpr std::string_view kImplicitTlsService = "gmail";

bool ImpliesTls(std::string_view serverName, int serverPort) {
    if (serverPort == 25 || serverPort == 587) return false;
    std::string lower(serverName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(kImplicitTlsService) != std::string::npos;
}

// An address goes between "<" and ">" on a command line and into To or Cc: a line break
// or a bracket in it would end the command or the header early.
bool IsUsableAddress(const std::string& address) {
    if (address.empty()) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '<' || c == '>';
    });
}

void AddOnce(std::vector<std::string>& list, const std::string& address) {
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

// RFC 5321 4.1.2 Domain: labels of letters, digits and inner hyphens, joined by dots.
bool IsDomainName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    size_t labelStart = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            const auto c = static_cast<unsigned char>(name[i]);
            if (!std::isalnum(c) && c != '-') return false;
            continue;
        }
        const std::string_view label = name.substr(labelStart, i - labelStart);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        labelStart = i + 1;
    }
    return true;
}

// The name EHLO gives (RFC 5321 4.1.4): the local host name as the system resolves it;
// else the name as it is, when it is a domain name at all; else empty, and the connection's
// address literal stands in. A name that does not resolve must not make the account
// unusable: servers take any of these.
std::string LocalHelloName() {
    char name[4096];
    if (Socket::GetLocalHostName(name, sizeof name) == 0 && IsDomainName(name)) return name;
    char raw[256] = {};
    if (::gethostname(raw, sizeof raw - 1) == 0 && IsDomainName(raw)) return raw;
    return {};
}

std::string AddressLiteral(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    if (address.sin_family == AF_INET) ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return "[" + std::string(text) + "]";
}

}  // namespace

SMTP::SMTP() = default;

// The relay is not ours and may be gone already; the Socket closes itself.
SMTP::~SMTP() = default;

int SMTP::Configure(const std::string& host, int port, const std::string& user,
                    const std::string& password, bool tls, ProxyServer* relay) {
    if (port == 0 || !IsUsableAddress(user)) return -1;
    localHostName_ = LocalHelloName();
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;
    tls_ = tls ? 1 : 0;
    relay_ = relay;
    return 0;
}

void SMTP::SetCancelEvent(platform::Event* event) {
    cancel_ = event;
    socket_.SetCancelEvent(event);
}

void SMTP::SetTrustedFingerprint(const std::string& fingerprint) {
    socket_.SetTrustedFingerprint(fingerprint);
}

int SMTP::Connect() {
    Quit();
    Socket::Timeouts limits;
    limits.connectMs = timeouts_.greetingMs;
    limits.handshakeMs = timeouts_.greetingMs;
    limits.sendMs = timeouts_.dataBlockMs;
    limits.receiveMs = timeouts_.commandMs;
    socket_.SetTimeouts(limits);
    const int created = socket_.Create();
    if (created != 0) return created;
    if (relay_) {
        // A signal left over from an earlier run must not pass for this one.
        relay_->ReadyEvent().Reset();
        const int32_t started = relay_->Start();
        if (started != 0 && started != ThreadBase::kAlreadyRunning) return started;
    }
    loginStage_ = ConnectionFailure::Stage::Connecting;
    const int result = Login();
    RecordFailure(result);
    return result;
}

void SMTP::RecordFailure(int result) {
    lastFailure_ = ConnectionFailure();
    lastFailure_.host = relay_ ? relay_->Parameters().destinationHost : host_;
    lastFailure_.port = relay_ ? relay_->Parameters().destinationPort : port_;
    lastFailure_.result = result;
    lastFailure_.throughProxy = relay_ != nullptr;
    const auto relayFailure = relay_ ? relay_->TunnelFailure() : ConnectionFailure::Cause::None;
    if (result == E_MAIL_TLS_REQUIRED) {
        lastFailure_.cause = ConnectionFailure::Cause::TlsUnavailable;
    } else if (result == -1 && loginStage_ == ConnectionFailure::Stage::Authenticating) {
        lastFailure_.cause = ConnectionFailure::Cause::LoginRefused;
    } else {
        lastFailure_.cause = ConnectionFailure::FromSocketResult(result, loginStage_, relayFailure);
    }
}

std::string SMTP::HelloName() const {
    return localHostName_.empty() ? AddressLiteral(socket_.LocalAddress()) : localHostName_;
}

bool SMTP::WaitForRelay() {
    if (cancel_ == nullptr) return relay_->ReadyEvent().Wait(timeouts_.greetingMs);
    return platform::WaitAny({&relay_->ReadyEvent(), cancel_}, timeouts_.greetingMs) == 0;
}

int SMTP::Login() {
    const std::string serverName = relay_ ? relay_->Parameters().destinationHost : host_;
    const int serverPort = relay_ ? relay_->Parameters().destinationPort : port_;
    if (tls_ || ImpliesTls(serverName, serverPort)) {
        const int enabled = socket_.EnableTls();
        if (enabled != 0) return enabled;
    }
    // Through the relay the connection goes to 127.0.0.1, but the certificate is the server's.
    socket_.SetTlsServerName(relay_ ? serverName : std::string());
    int connectPort = port_;
    if (relay_) {
        if (!WaitForRelay()) return cancel_ && cancel_->IsSet() ? Socket::kCancelled : wsa::kTimedOut;
        if (relay_->ListenPort() != 0) connectPort = relay_->ListenPort();
        if (const int bound = socket_.BindLoopback(); bound != 0) return bound;
        relay_->ExpectClient(socket_.LocalAddress());
    }
    // An implicit TLS handshake is part of Connect.
    if (socket_.IsTlsEnabled()) loginStage_ = ConnectionFailure::Stage::Securing;
    const int connected = socket_.Connect(host_, connectPort);
    if (connected != 0) return connected;
    connected_ = 1;
    loginStage_ = ConnectionFailure::Stage::Greeting;
    // The tunnel is open, or has failed and the connection is about to close.
    if (relay_ && !WaitForRelay() && cancel_ && cancel_->IsSet()) return Socket::kCancelled;

    if (!Expect(220, timeouts_.greetingMs)) return Refused("An unexpected HELO response was received: %d\n");
    bool startTlsOffered = false;
    int result = Greet(startTlsOffered);
    if (result != 0) return result;
    if (!socket_.IsTlsConnected() && !startTlsOffered && !plainLoginAllowed_) {
        // Anyone on the path can strike STARTTLS from the list; the password stays here
        // unless the user chose logins in the clear for this account.
        std::fprintf(stdout, "The server offers no STARTTLS; the password is not sent in the clear: %d\n", 0);
        return E_MAIL_TLS_REQUIRED;
    }
    if (!socket_.IsTlsConnected() && startTlsOffered) {
        loginStage_ = ConnectionFailure::Stage::Securing;
        result = UpgradeToTls();
        if (result != 0) return result;
        result = Greet(startTlsOffered);
        if (result != 0) return result;
    }
    loginStage_ = ConnectionFailure::Stage::Authenticating;
    result = Authenticate();
    if (result != 0) return result;
    to_.push_back(user_);
    return 0;
}

int SMTP::Greet(bool& startTlsOffered) {
    startTlsOffered = false;
    int sent = SendText("EHLO " + HelloName() + "\r\n",
                        "Failed in call to send EHLO command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    if (Expect(250, timeouts_.commandMs)) {
        startTlsOffered = reply_.HasExtension("STARTTLS");
        return 0;
    }
    // A server that does not know EHLO refuses it; one that does not answer is not asked again.
    if (lastReadError_ != 0) return Refused("An unexpected HELO response was received: %d\n");
    sent = SendText("HELO " + HelloName() + "\r\n",
                    "Failed in call to send HELO command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    if (!Expect(250, timeouts_.commandMs)) return Refused("An unexpected HELO response was received: %d\n");
    return 0;
}

int SMTP::UpgradeToTls() {
    const int sent = SendText("STARTTLS\r\n", "Failed in call to send STARTTLS command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    // The server offered TLS: without it the password does not go out.
    if (!Expect(220, timeouts_.commandMs)) return Refused("An unexpected STARTTLS response was received: %d\n");
    // Bytes that came in the clear behind the reply would pass for protected ones later
    // (RFC 3207 6): someone between us and the server put them there.
    if (reader_.HasPending()) {
        Abandon();
        return Refused("Unexpected data after the STARTTLS response: %d\n");
    }
    const int upgraded = socket_.StartTls();
    // Half a handshake leaves nothing to talk over.
    if (upgraded != 0) Abandon();
    return upgraded;
}

int SMTP::Authenticate() {
    int sent = SendText("AUTH LOGIN\r\n", "Failed in call to send AUTH command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    if (!Expect(334, timeouts_.commandMs)) return Refused("An unexpected AUTH response was received: %d\n");
    sent = SendText(Base64LineEncoder::EncodePlain(user_) + "\r\n",
                    "Failed in call to send user command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    if (!Expect(334, timeouts_.commandMs)) return Refused("An unexpected user response was received: %d\n");
    sent = SendText(Base64LineEncoder::EncodePlain(password_) + "\r\n",
                    "Failed in call to send pass command, GetLastError returns: %d\n");
    if (sent != 0) return sent;
    if (Expect(235, timeouts_.commandMs)) return 0;
    std::fprintf(stdout, "An unexpected pass response was received: %d\n", kRefused);
    return lastReadError_ == Socket::kCancelled ? Socket::kCancelled : -1;
}

int SMTP::AddRecipients(const std::string& to, const std::string& cc, const std::string& bcc) {
    bool taken = false;
    if (IsUsableAddress(to)) {
        if (!explicitTo_) {
            // The account's own address from the login gives way to the given recipients.
            to_.clear();
            explicitTo_ = true;
        }
        AddOnce(to_, to);
        taken = true;
    }
    if (IsUsableAddress(cc)) {
        AddOnce(cc_, cc);
        taken = true;
    }
    if (IsUsableAddress(bcc)) {
        AddOnce(bcc_, bcc);
        taken = true;
    }
    return taken ? 0 : -1;
}

int SMTP::Send(const std::string& attachmentName, const std::string& path,
               const std::string& subject, const std::string& extraHeaderLines) {
    if (!connected_) return -1;
    // Opened before the transaction begins, so a missing file costs no half-sent message.
    SMTPAttachment attachment;
    if (!attachment.Load(path)) return -1;

    if (SendText("MAIL FROM:<" + user_ + ">\r\n",
                 "Failed in call to send MAIL command, GetLastError returns: %d\n") != 0) {
        Abandon();
        return -1;
    }
    if (!Expect(250, timeouts_.commandMs)) {
        return RefuseTransaction("An unexpected MAIL response was received: %d\n");
    }
    if (to_.empty()) to_.push_back(user_);
    if (const int recipients = SendRecipients(); recipients != 0) return recipients;
    if (SendText("DATA\r\n", "Failed in call to send DATA command, GetLastError returns: %d\n") != 0) {
        Abandon();
        return -1;
    }
    if (!Expect(354, timeouts_.dataStartMs)) {
        return RefuseTransaction("An unexpected DATA response was received: %d\n");
    }
    lastMessage_ = SentMessage{subject, path, MessageOutcome::Unanswered};
    if (SendData(attachmentName, subject, extraHeaderLines, attachment) != 0) {
        // The server is inside the message now; only closing the connection discards it.
        Abandon();
        return -1;
    }
    if (Expect(250, timeouts_.dataEndMs)) {
        lastMessage_.outcome = MessageOutcome::Accepted;
        return 0;
    }
    std::fprintf(stdout, "An unexpected end of message response was received: %d\n", kRefused);
    if (lastReadError_ != 0) {
        // No answer: the message may or may not have arrived. Only a seen 250 counts as
        // taken, so this is a failure like any other broken conversation, and the message
        // goes out again on the next try.
        Abandon();
        return -1;
    }
    lastMessage_.outcome = MessageOutcome::Refused;
    return E_MAIL_MESSAGE_REFUSED;
}

int SMTP::SendRecipients() {
    for (const auto* list : {&to_, &cc_, &bcc_}) {
        for (const auto& address : *list) {
            if (SendText("RCPT TO:<" + address + ">\r\n",
                         "Failed in call to send RCPT command, GetLastError returns: %d\n") != 0) {
                Abandon();
                return -1;
            }
            // 251: not local, will be forwarded; taken all the same (RFC 5321 3.4).
            if (!Expect(250, timeouts_.commandMs, 251)) {
                return RefuseTransaction("An unexpected RCPT response was received: %d\n");
            }
        }
    }
    return 0;
}

int SMTP::SendData(const std::string& attachmentName, const std::string& subject,
                   const std::string& extraHeaderLines, SMTPAttachment& attachment) {
    const std::string header =
        MimeComposer::HeaderBlock(user_, to_, cc_, subject, MailDate::Now(), extraHeaderLines);
    if (SendText(header, "Failed in call to send the header, GetLastError returns: %d\n") != 0) return -1;
    if (SendText(MimeComposer::TextPartOpener(),
                 "Failed in call to send the body header, GetLastError returns: %d\n") != 0) {
        return -1;
    }
    if (SendText(MimeComposer::AttachmentPartOpener(attachmentName),
                 "Failed in call to send Mime attachment header, GetLastError returns: %d\n") != 0) {
        return -1;
    }
    std::string piece;
    for (bool done = false; !done;) {
        if (!attachment.NextPiece(piece, done)) return -1;
        if (SendText(piece, "Failed in call to send the attachment, GetLastError returns: %d\n") != 0) {
            return -1;
        }
    }
    if (SendText(MimeComposer::ClosingBoundary(),
                 "Failed in call to send Mime attachment header, GetLastError returns: %d\n") != 0) {
        return -1;
    }
    return SendText(MimeComposer::EndOfData(),
                    "Failed in call to send end of message indicator, GetLastError returns: %d\n");
}

int SMTP::Quit() {
    to_.clear();
    cc_.clear();
    bcc_.clear();
    explicitTo_ = false;
    if (connected_) {
        if (SendText("QUIT\r\n", "Failed in call to send QUIT command, GetLastError returns: %d\n") == 0 &&
            !Expect(221, timeouts_.commandMs)) {
            std::fprintf(stdout, "An unexpected QUIT response was received: %d\n", kRefused);
        }
        connected_ = 0;
    } else {
        std::fprintf(stdout, "Already disconnected from SMTP server, doing nothing: %d\n", 0);
    }
    const int closed = socket_.Close();
    EndRelay();
    reader_.Clear();
    return closed;
}

int SMTP::SendText(std::string_view text, const char* format) {
    if (text.empty()) return 0;
    size_t length = text.size();
    const int result = socket_.Send(text.data(), length);
    if (result == 0 && length == text.size()) return 0;
    const int error = result != 0 ? result : -1;
    std::fprintf(stdout, format, error);
    return error;
}

bool SMTP::Expect(int expected, uint32_t timeoutMs, int alsoAccepted) {
    lastReadError_ = reader_.Read(timeoutMs, reply_);
    lastCode_ = reply_.Code();
    if (lastReadError_ == 0 && (lastCode_ == expected || (alsoAccepted != 0 && lastCode_ == alsoAccepted))) {
        return true;
    }
    lastReply_ = reply_.Text();
    return false;
}

int SMTP::Refused(const char* format) {
    std::fprintf(stdout, format, kRefused);
    return lastReadError_ == Socket::kCancelled ? Socket::kCancelled : kRefused;
}

int SMTP::RefuseTransaction(const char* format) {
    std::fprintf(stdout, format, kRefused);
    // A permanent refusal (5xx: a daily sending quota spent, a recipient that does not
    // exist, a message too large) comes again however often the message is offered, and
    // every offer counts against the account at the provider. A transient one (4xx), or a
    // reply that never came, is worth another try.
    const bool permanent = lastReadError_ == 0 && lastCode_ >= 500 && lastCode_ <= 599;
    ResetTransaction();
    return permanent ? E_MAIL_MESSAGE_REFUSED : -1;
}

std::string SMTP::RefusalReason() const {
    std::string reason;
    size_t start = 0;
    while (start < lastReply_.size()) {
        size_t end = lastReply_.find('\n', start);
        if (end == std::string::npos) end = lastReply_.size();
        std::string_view line(lastReply_.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The code once in front; the continuation lines only with their text.
        if (!reason.empty() && line.size() >= 4) line.remove_prefix(4);
        if (line.empty()) continue;
        const bool first = reason.empty();
        if (!first) reason += ' ';
        reason += line;
        // "552-" of a continued reply reads as "552 ".
        if (first && reason.size() >= 4 && reason[3] == '-') reason[3] = ' ';
    }
    // The server's words go to a terminal: nothing in them may steer it.
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    if (reason.size() > kMaxReasonLength) reason.resize(kMaxReasonLength);
    return reason;
}

void SMTP::ResetTransaction() {
    if (lastReadError_ == 0 &&
        SendText("RSET\r\n", "Failed in call to send RSET command, GetLastError returns: %d\n") == 0 &&
        Expect(250, timeouts_.commandMs)) {
        return;
    }
    Abandon();
}

void SMTP::Abandon() {
    socket_.Close();
    connected_ = 0;
    EndRelay();
    reader_.Clear();
}

void SMTP::EndRelay() {
    if (relay_) relay_->Terminate();
}

}  // namespace harbolinth
