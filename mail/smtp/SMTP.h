#pragma once

// The sending side of the mailbox: one message per call, each with one attachment.
//   RFC 5321 (SMTP; EHLO, HELO, MAIL, RCPT, DATA, RSET, QUIT; time limits of 4.5.3.2),
//   RFC 3207 (STARTTLS), RFC 4954 and the LOGIN mechanism (AUTH LOGIN),
//   RFC 5322 (header, Date), RFC 2045/2046 (multipart/mixed, base64),
//   RFC 2047 (encoded words in Subject and name=), RFC 2231 (filename*=).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/net/ConnectionFailure.h"
#include "mail/net/Socket.h"
#include "mail/smtp/SmtpReplyReader.h"
#include "platform/Event.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class ProxyServer;
class SMTPAttachment;

// The SMTP client of one account. Connect logs in (EHLO, STARTTLS when offered on a plain
// connection, AUTH LOGIN); Send sends one message per call on that connection; Quit ends it.
// Not thread-safe: one thread at a time; only the cancel event may be set from another.
//
// Results, as the mailbox drive maps them:
//   Connect  0; -1 for a refused password or a failed TLS handshake; E_MAIL_TLS_REQUIRED when
//            a plain connection's server offers no STARTTLS and plain logins are not allowed
//            (nothing secret was sent); kRefused (22) when the
//            greeting, EHLO/HELO, STARTTLS, AUTH or the user name is refused or does not
//            come; Socket::kCertificateUntrusted when the server's certificate does not
//            verify (PeerFingerprint() has it; nothing was sent); Socket::kCancelled; else
//            the Socket's error (connect, name resolution; wsa::kTimedOut).
//   Send     0 when the server took the message (its 250 to the end of the data was seen);
//            E_MAIL_MESSAGE_REFUSED when the server refused the finished message, or refused
//            MAIL, RCPT or DATA for good (a 5xx reply; RefusalReason() has its words); -1 for
//            anything else, also when the answer to the end of the data never came: the
//            server may or may not have the message, and sending it again is the honest
//            way on (at worst the mailbox holds it twice). LastMessage() tells which.
//   Quit     0.
// A refusal before the data (MAIL, RCPT, DATA) is followed by RSET, so the connection stays
// ready for the next Send. A conversation that is out of step (a send failed, a reply did
// not come or was malformed, the part file failed while its data was being sent) is closed:
// IsConnected() is false and Send returns -1 until the next Connect.
class SMTP {
public:
    static constexpr int kRefused = 22;
    // A server's refusal is shown to the user up to this many bytes.
    static constexpr size_t kMaxReasonLength = 400;

    // What became of the last message whose data went out.
    enum class MessageOutcome {
        None,        // no data sent since ForgetLastMessage
        Unanswered,  // the data went out (or part of it), no answer came: the server may have it
        Accepted,    // the server's 250 to the end of the data was seen
        Refused,     // the server answered the end of the data with a refusal
    };
    struct SentMessage {
        std::string subject;
        std::string path;  // the attachment's file
        MessageOutcome outcome = MessageOutcome::None;
    };

    // RFC 5321 4.5.3.2; everything before the greeting counts as waiting for the greeting.
    struct Timeouts {
        uint32_t greetingMs = 5 * 60 * 1000;      // connect, TLS handshake, the 220 greeting
        uint32_t commandMs = 5 * 60 * 1000;       // EHLO, STARTTLS, AUTH, MAIL, RCPT, RSET, QUIT
        uint32_t dataStartMs = 2 * 60 * 1000;     // the 354 reply to DATA
        uint32_t dataBlockMs = 3 * 60 * 1000;     // the server taking each piece of the data
        uint32_t dataEndMs = 10 * 60 * 1000;      // the reply to the final "."
    };

    SMTP();
    virtual ~SMTP();
    SMTP(const SMTP&) = delete;
    SMTP& operator=(const SMTP&) = delete;

    // Keeps the settings for every later Connect. host and port are the server's, or
    // "127.0.0.1" and the relay's port with a relay (not owned; null for none): the client
    // then connects to the port the relay actually listens on and checks the server's
    // certificate against the relay's destination host. -1 when port is 0, user is empty or
    // holds a control character or an angle bracket; 0 otherwise. EHLO names this machine
    // by its resolved host name, else by its host name as it is, else by the connection's
    // address literal ("[127.0.0.1]").
    int Configure(const std::string& host, int port, const std::string& user,
                  const std::string& password, bool tls, ProxyServer* relay);

    // Quit, then a new connection (through the relay when configured) and the login. The
    // account becomes the only To recipient.
    int Connect();

    // Adds recipients for the messages of this connection (after Connect: Connect and Quit
    // empty the lists). The first To address replaces the account's own address, so To
    // holds exactly the addresses given; an address already on a list is not added twice,
    // so a caller may repeat the same call before every message. Empty strings are skipped,
    // and so are addresses holding control characters or "<" ">". 0 when at least one
    // address was taken, -1 otherwise.
    int AddRecipients(const std::string& to, const std::string& cc, const std::string& bcc);

    // Sends one message from the account to the recipients: the Subject (UTF-8; RFC 2047
    // when not plain ASCII), an empty text part and the file at path as base64 attachment
    // named attachmentName. The file is read while it is sent, in bounded memory.
    // extraHeaderLines: further header fields, whole lines each ending in CR LF.
    int Send(const std::string& attachmentName, const std::string& path,
             const std::string& subject, const std::string& extraHeaderLines = {});

    // Empties the recipient lists, says QUIT when connected, closes the connection and ends
    // the relay's run. 0.
    int Quit();

    // Taken at the next Connect (the connection's own limits) and by every later reply read.
    void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& GetTimeouts() const { return timeouts_; }
    // Whether a login may go in the clear when the server offers no STARTTLS; false (the
    // default) refuses such a login before AUTH. Taken at the next Connect.
    void SetPlainLoginAllowed(bool allowed) { plainLoginAllowed_ = allowed; }
    // Why the last Connect failed: the server (its own name and port, also through a
    // proxy) and the cause; no cause when it succeeded or was cancelled.
    const ConnectionFailure& LastFailure() const { return lastFailure_; }
    // Ends every wait at once (Connect returns Socket::kCancelled, Send -1). Not owned.
    void SetCancelEvent(platform::Event* event);
    // The SHA-256 fingerprint of a server certificate the user has accepted (Socket).
    void SetTrustedFingerprint(const std::string& fingerprint);
    const std::string& PeerFingerprint() const { return socket_.PeerFingerprint(); }

    // The message whose data went out last and its outcome. Kept across a broken
    // connection, Quit and Connect, so that whoever retries a message after a failure can
    // tell one the server took already; ForgetLastMessage ends that (a new upload).
    const SentMessage& LastMessage() const { return lastMessage_; }
    void ForgetLastMessage() { lastMessage_ = SentMessage(); }

    bool IsConnected() const { return connected_ != 0; }
    // The code of the last reply, and the text of the last reply that was not the one
    // expected (for diagnostics; no password is ever in it).
    int LastCode() const { return lastCode_; }
    const std::string& LastReply() const { return lastReply_; }
    // The last reply that was not the one expected, as one line of printable ASCII that can
    // be shown to the user ("552 5.3.4 Message size exceeds fixed limit").
    std::string RefusalReason() const;
    const std::vector<std::string>& ToRecipients() const { return to_; }

private:
    int Login();
    void RecordFailure(int result);
    std::string HelloName() const;
    bool WaitForRelay();
    int Greet(bool& startTlsOffered);
    int UpgradeToTls();
    int Authenticate();
    int SendRecipients();
    int SendData(const std::string& attachmentName, const std::string& subject,
                 const std::string& extraHeaderLines,
                 SMTPAttachment& attachment);

    // Sends all of text: 0, or the error after printing format with it.
    int SendText(std::string_view text, const char* format);
    // Reads the next reply into reply_; true when its code is expected (or alsoAccepted).
    bool Expect(int expected, uint32_t timeoutMs, int alsoAccepted = 0);
    // Prints format with kRefused; kRefused, or Socket::kCancelled when that ended the wait.
    int Refused(const char* format);
    // A refusal of MAIL, RCPT or DATA: prints format with kRefused, resets the transaction.
    // E_MAIL_MESSAGE_REFUSED for a permanent refusal, -1 for any other.
    int RefuseTransaction(const char* format);
    // After a refusal before the data: RSET, so the next message starts afresh. A
    // conversation without a clean reply is abandoned instead.
    void ResetTransaction();
    // Closes a conversation that is out of step.
    void Abandon();
    void EndRelay();

    Socket socket_;
    int32_t connected_ = 0;
    std::string localHostName_;
    std::string host_ = "harbolinth";
    int32_t port_ = 0;
    std::string user_;
    std::string password_;
    int32_t tls_ = 0;
    std::vector<std::string> to_;
    std::vector<std::string> cc_;
    std::vector<std::string> bcc_;
    std::string lastReply_;
    int32_t lastCode_ = 0;
    Timeouts timeouts_;
    ProxyServer* relay_ = nullptr;
    bool plainLoginAllowed_ = false;
    ConnectionFailure::Stage loginStage_ = ConnectionFailure::Stage::Connecting;
    ConnectionFailure lastFailure_;

    SmtpReplyReader reader_{socket_};
    SmtpResponse reply_;
    // The result of the last reply read: 0, or why no reply came.
    int lastReadError_ = 0;
    bool explicitTo_ = false;
    platform::Event* cancel_ = nullptr;
    SentMessage lastMessage_;
};

}  // namespace harbolinth
