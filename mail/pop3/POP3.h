#pragma once

// The POP3 client of the mailbox drive and its mail index.
//   RFC 1939  POP3: USER, PASS, NOOP, UIDL, LIST, TOP, RETR, DELE, QUIT
//   RFC 2449  CAPA and PIPELINING (TOP commands of a refresh go out in windows)
//   RFC 2595  STLS (required unless TLS was asked for from the start or the account allows
//             logins in the clear)
//   RFC 5322  the Subject and Date header fields, RFC 2047 encoded words in the subject

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "infra/thread/ThreadBase.h"
#include "mail/net/ConnectionFailure.h"
#include "mail/net/Socket.h"
#include "mail/pop3/MailIndex.h"
#include "mail/pop3/Pop3Listing.h"
#include "mail/pop3/Pop3Reader.h"
#include "mail/pop3/RetrieveSink.h"
#include "platform/Event.h"
#include "platform/Poll.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class ProxyServer;
struct Pop3Capabilities;

// Logs in to the account's POP3 server (directly, or through the local relay when a proxy
// is used), keeps the index of the mails in the mailbox (UIDL to number, size, decoded
// subject and date text) in memory and in the index file, and fetches and deletes mails.
//
// Threads. Refresh runs the index refresh on this object's worker thread while the calling
// (window) thread waits and keeps pumping messages; Delete, Retrieve and Quit run on the
// calling thread. One connection serves them all and one lock guards it: an operation
// started while another holds the connection waits for it. Configure and Refresh belong
// to the owning (window) thread; GetIndex, HasMails, PeerFingerprint, Cancel and
// CommandCount may be called from any thread at any time.
//
// Connection. Opened by the first operation that needs it, kept until Quit or a failure;
// a reply that fails (time-out, cancel, lost connection) closes it, and the next operation
// logs in again. A connection found dead before its first reply byte (the server dropped
// an idle session) is replaced once without notice. Login: TLS from the start when asked
// for (or for a host in kGoogleMailDomain), else STLS whenever CAPA offers it; the server
// certificate is verified (see Socket), and the password is never sent on a connection
// where TLS was offered and could not be set up. A server that does not offer STLS gets
// no USER or PASS at all (E_MAIL_TLS_REQUIRED) unless SetPlainLoginAllowed said so.
//
// Results are 0 or a failure: 0x804F0008 (E_MAIL_LOGON_REFUSED) when USER, PASS or NOOP is
// refused; 0x804F0016 (E_MAIL_TLS_REQUIRED) when the server offers no STLS and plain
// logins are not allowed; Socket::kCertificateUntrusted (-2) when the server's certificate does not verify
// (PeerFingerprint then names it; SetTrustedFingerprint accepts it from then on);
// Socket::kCancelled (10004); wsa::kTimedOut (10060) when the server stays silent longer
// than Limits::silenceMs; another Winsock number from the socket (10061 refused, 11001 host
// not found, ...); -1 for a failed protocol step (no greeting, a refused STLS, a command
// that could not be sent, a server that closed the connection).
//
// Diagnostics are lines on standard output; no password ever reaches one.
class POP3 : public ThreadBase {
public:
    struct Limits {
        // Longest silence of the server in any wait: connect, TLS handshake, every reply,
        // the relay's readiness.
        uint32_t silenceMs = 60000;
        // Longest a Refresh waits without its worker hearing from the server (login, a
        // reply); then the refresh is ended and fails. A refresh that keeps
        // receiving answers runs as long as the mailbox needs.
        uint32_t refreshMs = 200000;
        // TOP commands in flight at once when the server lists PIPELINING; 1 sends one at
        // a time. Servers without PIPELINING always get one at a time.
        uint32_t pipelineDepth = 64;
        // During a refresh the index file is saved once saveEvery headers came since the
        // last save and they are an eighth of the index or more (so that saving a big
        // index stays a small part of the work), or once saveIntervalMs passed with
        // headers unsaved: a refresh cut short by anything, a kill included, leaves the
        // next one that much less to do.
        uint32_t saveEvery = 500;
        uint32_t saveIntervalMs = 5000;
        // Least time between two progress reports, so that a fast server does not flood
        // the screen.
        uint32_t progressIntervalMs = 100;
    };

    // Mails whose headers a refresh has fetched, of those it has to fetch. Called on the
    // refresh's worker thread with the connection's lock held: it must not call back into
    // this object, Cancel excepted. First with done 0, last with done == total when all
    // came, and between them at most every Limits::progressIntervalMs. Not called when
    // nothing is new.
    using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

    // A server whose host name contains this text gets TLS from the start.
    static constexpr const char* kGoogleMailDomain = "gmail.com";

    POP3();
    // Ends a running refresh and waits for its worker; closes the connection without QUIT.
    ~POP3() override;

    // Sets the account: host and port of the server (or "127.0.0.1" and the relay's port),
    // user and password, the index file, implicit TLS, and the relay (not owned; it must
    // outlive this object or be replaced by another Configure; null for none). With a
    // relay, TLS checks the certificate against the relay's destination host, and the
    // connection goes to the port the relay actually listens on.
    // 0; -1 with nothing changed for a port outside 1-65535, an empty user or password, or
    // a user or password holding CR, LF or NUL (they would end the command line). On
    // success the in-memory index is emptied and an open connection is closed.
    int32_t Configure(const std::string& host, int32_t port, const std::string& user,
                      const std::string& password, const std::string& indexPath, int32_t tls,
                      ProxyServer* relay);

    // The SHA-256 fingerprint (hex) of a certificate the user trusts although it does not
    // verify; empty for none. Takes effect at the next login.
    void SetTrustedFingerprint(const std::string& fingerprint);
    // Takes effect with the next operation.
    void SetLimits(const Limits& limits);
    // Takes effect with the next refresh; an empty one reports nothing.
    void SetProgressCallback(ProgressCallback callback);
    // Whether a login may go in the clear when the server offers no STLS; false (the
    // default) refuses such a login before anything secret is sent. Takes effect at the
    // next login; Configure leaves it as it is.
    void SetPlainLoginAllowed(bool allowed);
    // Why the last login failed: the server (its own name and port, also through a proxy)
    // and the cause; no cause when it succeeded or was cancelled. Any thread.
    ConnectionFailure LastFailure() const;

    // Refreshes the index: loads the index file (a missing or unreadable file means
    // starting from nothing), lists the server's UIDLs, drops the entries of mails that are
    // gone, renumbers the others, and fetches size (one LIST) and headers (TOP n 0,
    // pipelined where the server allows) of the new mails only (and once of mails an older
    // index file kept without their sender); then saves the index file.
    // Every refresh logs in afresh (a POP3 session never shows mail delivered after its
    // login); with nothing new it costs the login and one UIDL exchange. The connection
    // stays open for retrievals and deletions by the numbers just listed (the drive calls
    // Quit after listing).
    // Returns 0; 0x804F0012 (E_MAIL_REFRESH_CANCELLED) at once when Cancel is called while
    // it waits; -1 when the index path is empty, when a refresh is already waiting on this
    // thread, or when the worker heard nothing for Limits::refreshMs; a failure of the
    // list above. Progress reaches the index file as it goes (every Limits::saveEvery
    // headers), so the next refresh goes on from there: a refresh that fails after the
    // UIDL listing keeps and saves what it fetched; a cancelled or timed-out one saves it
    // to the file only, on its worker's way out, and leaves the index in memory as it
    // was. A failed exchange is retried once on a new connection. A refresh started while
    // the worker of a cancelled one is still on its way out waits for it, pumping.
    int32_t Refresh();

    // Copies the whole index into destination. Returns 0.
    int32_t GetIndex(MailIndex& destination) const;
    // True when the in-memory index has entries.
    bool HasMails() const;

    // Sends DELE for the message number; on success removes the first entry with that
    // number from the index and rewrites the index file. The server removes the mail at
    // the next Quit. 1 when the server accepted and the file was written; else 0.
    // With expectedUidl the mail is the one of that UIDL wherever the session now numbers
    // it (a connection replaced after the listing may number the mailbox otherwise), and
    // its entry is the one removed (found as Retrieve finds it); a mail that is no longer
    // there, or that this session marked already, counts as deleted.
    int32_t Delete(int32_t number, const std::string& expectedUidl = {});

    // Fetches the message into path (created or truncated): the whole reply to RETR, that
    // is the "+OK" line, the message as transmitted (CR LF lines, byte-stuffing kept) and
    // the final "." line, read up to that line whatever the status line says about the
    // size. A connection lost during the transfer is replaced once and the file written
    // again from its start. 0 when the file holds the complete reply. On any failure the
    // file is removed before returning: -1 (file not writable, a negative reply, a write
    // error), or a failure of the list above. abortEvent, when given, ends the transfer at
    // once (Socket::kCancelled); otherwise Cancel does.
    // A file it creates is the owner's alone (0600); a symbolic link at path is not followed.
    // With expectedUidl, the mail is the one of that UIDL wherever the server now numbers
    // it (another client's deletions renumber the mailbox between a listing and a
    // download): "UIDL number" shows whether number still names it, and only when it
    // does not, one UIDL listing in the session finds it; E_MAIL_GONE when it is no longer
    // there.
    int32_t Retrieve(const std::string& path, int32_t number,
                     const platform::Event* abortEvent = nullptr,
                     const std::string& expectedUidl = {});
    // The same, the reply going to sink instead of a file: the caller decides what a failed
    // retrieval leaves behind. A sink that refuses a piece ends the retrieval with -1.
    int32_t Retrieve(RetrieveSink& sink, int32_t number, const platform::Event* abortEvent = nullptr,
                     const std::string& expectedUidl = {});
    // The result code a caller reports for a failed Retrieve: the login refused, the mail
    // gone, TLS missing and an untrusted certificate as such, a cancel as E_ABORT, anything
    // else as E_MAIL_FAILED.
    static HRESULT RetrieveFailure(int32_t result);

    // Sends QUIT when connected and waits for its answer (the server commits DELE then),
    // stops the relay and closes the connection. 0; -1 when the server did not acknowledge
    // QUIT (deletions may not have been made).
    int32_t Quit();

    // Closes the connection without QUIT: the server forgets the DELE marks of the session
    // (RFC 1939 6), so a deletion that could not be finished deletes nothing.
    void Abandon();

    // Ends a waiting Refresh at once with 0x804F0012; its worker then only closes the
    // connection and the relay and returns. Also ends the waits of a running Delete,
    // Retrieve (without abortEvent) or Quit.
    void Cancel();

    // The SHA-256 fingerprint (64 lower-case hex digits) of the certificate the last TLS
    // handshake saw; empty when none was seen.
    std::string PeerFingerprint() const;
    // POP3 commands sent since construction (a pipelined batch counts each command).
    uint64_t CommandCount() const { return commands_.load(); }
    // Whole-mailbox UIDL listings sent since construction: what grows with the mailbox.
    uint64_t ListingCount() const { return listings_.load(); }
    // Successful logins since construction. DELE marks live only as long as their
    // session: a caller that deletes several mails sees here whether a new session took
    // over midway, so that the server would keep the mails marked before.
    uint64_t LoginCount() const { return logins_.load(); }

protected:
    int32_t Run() override;
    void OnTerminate() override;

private:
    using PendingList = std::vector<std::pair<std::string, int32_t>>;

    // Until the worker has finished, Cancel was called since cancelMark, or the worker
    // heard nothing from the server for silenceMs.
    int32_t WaitForWorker(uint64_t cancelMark, uint32_t silenceMs);
    bool Stopping() const;

    // The following run with sessionMutex_ held.
    // Chooses the event that ends the waits of the operation: abortEvent, or cancel_.
    void BeginOperation(const platform::Event* abortEvent);
    int32_t OpenSession();
    int32_t Login();
    int32_t WaitForRelay();
    int32_t ReadCapabilities(Pop3Capabilities& capabilities);
    int32_t LoginStep(const std::string& command, const char* commandName, const char* replyName);
    void RecordFailure(int32_t result);
    int32_t CloseSession(bool sendQuit);
    void RecordFingerprint();

    int32_t SendCommands(const std::string& commands, size_t count, const char* name);
    int32_t Exchange(const std::string& command, const char* name, bool multiLine,
                     std::string& reply);
    // Exchange on the session, logging in first when needed, and once more on a new
    // session when the old one turns out dead. Any failure closes the session;
    // loginFailed tells a failed login from a failed exchange.
    int32_t Converse(const std::string& command, const char* name, bool multiLine,
                     std::string& reply, bool& loginFailed);

    int32_t RefreshIndex();
    // giveUp: a failure that another try on a new connection would not mend.
    int32_t SyncRound(MailIndex& next, bool& listed, bool& giveUp);
    int32_t FetchHeaders(const PendingList& pending, const SizeMap& sizes, MailIndex& next);
    int32_t FetchHeadersInto(const PendingList& pending, const SizeMap& sizes,
                             MailIndex& next, std::vector<MailRecord>& fetched);
    int32_t Publish(MailIndex&& next);
    // The worker heard from the server: the waiting Refresh starts its silence again.
    void NoteActivity();
    void ReportProgress(uint64_t done, uint64_t total, bool force);

    // The current number of the mail with this UIDL (number: the listing's, to be checked):
    // by "UIDL n" while it still names the mail, else by the session's UIDL listing (asked
    // for once per session); E_MAIL_GONE when the mail is not in it or marked deleted.
    int32_t Locate(const std::string& uidl, int32_t& number);
    int32_t Transfer(RetrieveSink& sink, int32_t number, bool& refused);

    // Guards the connection, the account settings and the limits.
    std::mutex sessionMutex_;
    Socket socket_;
    Pop3Reader reader_{socket_};
    bool sessionOpen_ = false;
    // The UIDL listing of the open session, once there was one.
    bool sessionListed_ = false;
    UidlMap sessionUidls_;
    // The mails this session marked deleted: gone for the rest of it.
    std::set<std::string> sessionMarked_;
    bool pipelining_ = false;
    std::string host_;
    int32_t port_ = 0;
    std::string user_;
    std::string password_;
    std::string indexPath_;
    bool tls_ = false;
    ProxyServer* relay_ = nullptr;
    std::string trustedFingerprint_;
    Limits limits_;
    ProgressCallback progress_;
    uint64_t lastProgressMs_ = 0;
    bool plainLoginAllowed_ = false;
    ConnectionFailure::Stage loginStage_ = ConnectionFailure::Stage::Connecting;
    const platform::Event* activeCancel_ = nullptr;

    // Guards the index, the fingerprint copy and the last failure.
    mutable std::mutex indexMutex_;
    MailIndex index_;
    std::string peerFingerprint_;
    ConnectionFailure lastFailure_;

    // Set by Cancel and by Terminate; the waits of the refresh worker end on it.
    platform::Event cancel_{true, false};
    // Wakes the waiting Refresh: set when the worker finishes and by Cancel.
    platform::Event wake_{true, false};
    std::atomic<uint64_t> cancelCount_{0};
    std::atomic<bool> workerFinished_{true};
    std::atomic<int32_t> runResult_{0};
    std::atomic<uint32_t> refreshMs_{Limits{}.refreshMs};
    // When the refresh's worker last heard from the server (platform::MonotonicMillis).
    std::atomic<uint64_t> lastActivityMs_{0};
    std::atomic<uint64_t> commands_{0};
    std::atomic<uint64_t> logins_{0};
    std::atomic<uint64_t> listings_{0};
    // Only the thread that calls Refresh touches it.
    bool refreshWaiting_ = false;
};

}  // namespace harbolinth
