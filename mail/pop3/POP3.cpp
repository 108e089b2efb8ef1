#include "mail/pop3/POP3.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "mail/net/ProxyServer.h"
#include "mail/pop3/MailIndexFile.h"
#include "mail/pop3/Pop3Capabilities.h"
#include "mail/pop3/Pop3Response.h"
#include "mail/pop3/TopHeaders.h"
#include "platform/Clock.h"
#include "store/MessagePump.h"
#include "store/ResultCodes.h"

namespace harbolinth {
namespace {

constexpr const char* kListAllUidls = "UIDL\r\n";
// A refresh whose connection fails after login tries once more on a new one.
constexpr int kRefreshRounds = 2;
// A transfer whose connection is lost is tried once more on a new one.
constexpr int kRetrieveAttempts = 2;
// A DELE on a session the server dropped while idle is sent once more on a new one.
constexpr int kDeleteAttempts = 2;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Command(const char* format, int32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Created for the owner alone, and never through a link someone put in its place.
std::FILE* OpenForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

bool Truncate(std::FILE* file) {
    return std::fflush(file) == 0 && ::ftruncate(::fileno(file), 0) == 0 &&
           std::fseek(file, 0, SEEK_SET) == 0;
}

// Only a regular file is removed: the path might name a device the caller chose.
void RemovePartialFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
}

// The reply saved as it came, in a file of its own.
class FileSink : public RetrieveSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool IsOpen() const { return file_ != nullptr; }
    bool Restart() override { return file_ && Truncate(file_.get()); }
    bool Write(const char* data, size_t size) override {
        return std::fwrite(data, 1, size, file_.get()) == size;
    }
    // Whether every byte reached the file.
    bool Close() { return std::fclose(file_.release()) == 0; }
    void Discard() { file_.reset(); }

private:
    File file_;
};

}  // namespace

POP3::POP3() {
    BeginOperation(nullptr);
}

POP3::~POP3() {
    Terminate();
    StopAndJoin();
}

int32_t POP3::Configure(const std::string& host, int32_t port, const std::string& user,
                        const std::string& password, const std::string& indexPath, int32_t tls,
                        ProxyServer* relay) {
    if (port <= 0 || port > 0xFFFF || user.empty() || password.empty()) return -1;
    if (HasLineBreak(user) || HasLineBreak(password)) return -1;
    std::lock_guard session(sessionMutex_);
    BeginOperation(nullptr);
    CloseSession(false);
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;
    indexPath_ = indexPath;
    tls_ = tls != 0;
    relay_ = relay;
    std::lock_guard lock(indexMutex_);
    index_.Clear();
    return 0;
}

void POP3::SetTrustedFingerprint(const std::string& fingerprint) {
    std::lock_guard session(sessionMutex_);
    trustedFingerprint_ = fingerprint;
}

void POP3::SetLimits(const Limits& limits) {
    std::lock_guard session(sessionMutex_);
    limits_ = limits;
    refreshMs_.store(limits.refreshMs);
}

void POP3::SetProgressCallback(ProgressCallback callback) {
    std::lock_guard session(sessionMutex_);
    progress_ = std::move(callback);
}

// ---------------------------------------------------------------------------------------
// Refresh and its worker

int32_t POP3::Refresh() {
    if (indexPath_.empty() || refreshWaiting_) return -1;
    refreshWaiting_ = true;
    struct Waiting {
        bool& flag;
        ~Waiting() { flag = false; }
    } waiting{refreshWaiting_};

    const uint64_t cancelMark = cancelCount_.load();
    const uint32_t silenceMs = refreshMs_.load();
    lastActivityMs_.store(platform::MonotonicMillis());
    // The worker of a refresh that was cancelled or ran out of time may still be on its
    // way out (saving what it fetched); it returns soon, unless another thread's operation
    // holds the connection.
    if (const int32_t waited = WaitForWorker(cancelMark, silenceMs); waited != 0) return waited;

    // A finished body is at its very end; Start must not find it still running.
    if (HasThread()) ExitedEvent().Wait(platform::kInfinite);
    cancel_.Reset();
    workerFinished_.store(false);
    if (Start() != 0) {
        workerFinished_.store(true);
        return -1;
    }
    lastActivityMs_.store(platform::MonotonicMillis());
    const int32_t waited = WaitForWorker(cancelMark, silenceMs);
    if (waited != 0) {
        Terminate();
        return waited;
    }
    return runResult_.load();
}

int32_t POP3::WaitForWorker(uint64_t cancelMark, uint32_t silenceMs) {
    const PumpOneMessage pump = GetPumpOneMessageHook();
    for (;;) {
        if (cancelCount_.load() != cancelMark) return E_MAIL_REFRESH_CANCELLED;
        if (workerFinished_.load()) return 0;
        uint32_t remaining = platform::kInfinite;
        if (silenceMs != platform::kInfinite) {
            const uint64_t silentFor = platform::MonotonicMillis() - lastActivityMs_.load();
            if (silentFor >= silenceMs) return -1;
            remaining = static_cast<uint32_t>(silenceMs - silentFor);
        }
        if (pump) {
            pump(wake_.ReadFd(), remaining);
        } else {
            wake_.Wait(remaining);
        }
        // Reset before the flags are looked at again, so that no signal is lost.
        wake_.Reset();
    }
}

void POP3::Cancel() {
    cancelCount_.fetch_add(1);
    cancel_.Set();
    wake_.Set();
    // A publication of the index under way ends before this returns; none starts after.
    std::lock_guard fence(indexMutex_);
}

void POP3::OnTerminate() {
    cancel_.Set();
    wake_.Set();
    std::lock_guard fence(indexMutex_);
}

bool POP3::Stopping() const {
    return IsTerminated() || cancel_.IsSet();
}

int32_t POP3::Run() {
    int32_t result = E_MAIL_REFRESH_CANCELLED;
    {
        std::lock_guard session(sessionMutex_);
        if (!Stopping()) {
            BeginOperation(nullptr);
            result = RefreshIndex();
            // Whatever was under way is cut off; nothing but the connection is touched.
            if (Stopping()) CloseSession(false);
        }
    }
    runResult_.store(result);
    workerFinished_.store(true);
    wake_.Set();
    return result;
}

void POP3::NoteActivity() {
    lastActivityMs_.store(platform::MonotonicMillis());
}

void POP3::ReportProgress(uint64_t done, uint64_t total, bool force) {
    if (!progress_) return;
    const uint64_t now = platform::MonotonicMillis();
    if (!force && now - lastProgressMs_ < limits_.progressIntervalMs) return;
    lastProgressMs_ = now;
    progress_(done, total);
}

int32_t POP3::RefreshIndex() {
    // A POP3 session sees the mailbox as it was at login (RFC 1939 locks the maildrop), so
    // a session left open would never show mail delivered since. QUIT, not a bare close:
    // the server commits deletions made in that session only then.
    if (sessionOpen_) CloseSession(true);
    // A missing or unreadable index file means starting from nothing.
    MailIndex next;
    MailIndexFile::Load(indexPath_, next);
    bool listed = false;
    int32_t result = -1;
    for (int round = 0; round < kRefreshRounds && !Stopping(); ++round) {
        bool giveUp = false;
        result = SyncRound(next, listed, giveUp);
        if (result == 0) break;
        CloseSession(false);
        if (giveUp || result == Socket::kCancelled) break;
    }
    if (Stopping()) {
        // Cancelled or out of time: the caller's index stays as it was, but what came is
        // kept for the next refresh.
        if (listed) MailIndexFile::Save(indexPath_, next);
        return E_MAIL_REFRESH_CANCELLED;
    }
    if (!listed) return result;
    // What was fetched before a failure is kept, so the next refresh goes on from there.
    const int32_t saved = Publish(std::move(next));
    return result != 0 ? result : saved;
}

int32_t POP3::SyncRound(MailIndex& next, bool& listed, bool& giveUp) {
    std::string reply;
    bool loginFailed = false;
    int32_t result = Converse(kListAllUidls, "UIDL", true, reply, loginFailed);
    if (loginFailed) {
        if (listed) std::printf("retry login error %d\n", result);
        giveUp = true;
        return result;
    }
    if (result != 0) {
        std::printf("Failed in call to getResponse LIST returns: %d\n", result);
        return result;
    }
    NoteActivity();
    if (!Pop3Response::IsPositive(reply)) {
        std::printf("Failed in call to getResponse returns: %d\n", -1);
        giveUp = true;
        return -1;
    }
    // A positive listing is the mailbox as it is, an empty one included.
    const UidlMap fresh = Pop3Listing::ParseUidls(reply);
    listed = true;
    // Deletions and downloads right after the listing find their mails without asking again.
    sessionUidls_ = fresh;
    sessionListed_ = true;
    next.KeepListed(fresh);
    // New mails, and mails an index file of an earlier version kept without their sender:
    // the sender decides which files a part may belong to.
    PendingList pending;
    for (const auto& [uid, number] : fresh) {
        const MailRecord* known = next.Find(uid);
        if (known == nullptr || !known->Sender()) pending.emplace_back(uid, number);
    }
    if (pending.empty()) return 0;
    std::sort(pending.begin(), pending.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });

    // All sizes in one listing rather than one LIST per new mail.
    result = Exchange("LIST\r\n", "LIST", true, reply);
    if (result != 0) {
        std::printf("Failed in call to getResponse LIST returns: %d\n", result);
        return result;
    }
    NoteActivity();
    return FetchHeaders(pending, Pop3Listing::ParseSizes(reply), next);
}

int32_t POP3::FetchHeaders(const PendingList& pending, const SizeMap& sizes, MailIndex& next) {
    // Headers come in the order of the message numbers, not of the UIDLs: they gather here
    // and join the index in one pass before each save and at the end, whatever ended it.
    std::vector<MailRecord> fetched;
    const int32_t result = FetchHeadersInto(pending, sizes, next, fetched);
    next.Merge(fetched);
    return result;
}

int32_t POP3::FetchHeadersInto(const PendingList& pending, const SizeMap& sizes,
                               MailIndex& next, std::vector<MailRecord>& fetched) {
    // RFC 2449: with PIPELINING the commands may go out without waiting for the replies.
    // A window keeps what is in flight small enough that neither side's buffers fill up
    // while the other is not reading.
    const size_t depth = pipelining_ ? std::max<uint32_t>(limits_.pipelineDepth, 1) : 1;
    size_t sent = 0;
    uint64_t savedMs = platform::MonotonicMillis();
    std::string reply;
    ReportProgress(0, pending.size(), true);
    for (size_t done = 0; done < pending.size(); ++done) {
        if (sent < pending.size() && sent - done <= depth / 2) {
            std::string batch;
            const size_t first = sent;
            while (sent < pending.size() && sent - done < depth) {
                batch += Command("TOP %d 0\r\n", pending[sent++].second);
            }
            if (const int32_t failed = SendCommands(batch, sent - first, "TOP"); failed != 0) {
                return failed;
            }
        }
        if (const int32_t failed = reader_.ReadReply(true, reply); failed != 0) {
            std::printf("Failed in call to netowrk returns: %d\n", failed);
            return failed;
        }
        NoteActivity();
        ReportProgress(done + 1, pending.size(), done + 1 == pending.size());
        // A mail the server will not show (gone meanwhile) stays out; it is asked for
        // again at the next refresh if it is still listed.
        if (!Pop3Response::IsPositive(reply)) continue;
        const auto& [uid, number] = pending[done];
        const auto size = sizes.find(number);
        fetched.emplace_back(
            uid, TopHeaders::Parse(reply).ToEntry(number, size == sizes.end() ? 0 : size->second));
        if (Stopping()) return Socket::kCancelled;
        // A failed save is no reason to stop: the one at the end reports it.
        const size_t unsaved = fetched.size();
        const bool many = unsaved >= limits_.saveEvery && unsaved * 8 >= next.Size() + unsaved;
        if (many || platform::MonotonicMillis() - savedMs >= limits_.saveIntervalMs) {
            next.Merge(fetched);
            MailIndexFile::Save(indexPath_, next);
            savedMs = platform::MonotonicMillis();
        }
    }
    return 0;
}

int32_t POP3::Publish(MailIndex&& next) {
    std::lock_guard lock(indexMutex_);
    if (Stopping()) return E_MAIL_REFRESH_CANCELLED;
    index_ = std::move(next);
    return MailIndexFile::Save(indexPath_, index_);
}

// ---------------------------------------------------------------------------------------
// The operations on the calling thread

int32_t POP3::GetIndex(MailIndex& destination) const {
    std::lock_guard lock(indexMutex_);
    destination = index_;
    return 0;
}

bool POP3::HasMails() const {
    std::lock_guard lock(indexMutex_);
    return !index_.Empty();
}

std::string POP3::PeerFingerprint() const {
    std::lock_guard lock(indexMutex_);
    return peerFingerprint_;
}

int32_t POP3::Delete(int32_t number, const std::string& expectedUidl) {
    std::lock_guard session(sessionMutex_);
    cancel_.Reset();
    BeginOperation(nullptr);
    std::string reply;
    int32_t result = -1;
    bool gone = false;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        const bool reused = sessionOpen_;
        if (!sessionOpen_ && OpenSession() != 0) return 0;
        // Numbers belong to the session that listed them; after a new login another
        // client's deletions may have given this number to another mail.
        int32_t current = number;
        if (!expectedUidl.empty()) {
            result = Locate(expectedUidl, current);
            gone = result == E_MAIL_GONE;
            if (gone) break;
        }
        if (result == 0 || expectedUidl.empty()) {
            result = Exchange(Command("DELE %d\r\n", current), "DELE", false, reply);
        }
        if (result == 0) break;
        // A session that sat idle may have been dropped by the server; that shows as a
        // failure before any byte of the reply, and a new session may try again.
        const bool dead = result != Socket::kCancelled && result != wsa::kTimedOut &&
                          !reader_.ReplyStarted();
        CloseSession(false);
        if (!reused || !dead) return 0;
    }
    if (result != 0 && !gone) return 0;
    if (!gone && !Pop3Response::IsPositive(reply)) {
        std::printf("An unexpected DELE response was received: %d\n", 0);
        return 0;
    }
    // RFC 1939: a marked mail is left out of the session's listings from now on.
    if (!gone && !expectedUidl.empty()) {
        sessionUidls_.erase(expectedUidl);
        sessionMarked_.insert(expectedUidl);
    }
    std::lock_guard lock(indexMutex_);
    const MailRecord* entry =
        expectedUidl.empty() ? index_.FindNumber(number) : index_.Find(expectedUidl);
    if (entry != nullptr) index_.Remove(std::string(entry->Uidl()));
    return MailIndexFile::Save(indexPath_, index_) == 0 ? 1 : 0;
}

int32_t POP3::Retrieve(const std::string& path, int32_t number, const platform::Event* abortEvent,
                       const std::string& expectedUidl) {
    FileSink sink(OpenForWriting(path));
    if (!sink.IsOpen()) return -1;
    int32_t result = Retrieve(sink, number, abortEvent, expectedUidl);
    if (result == 0 && !sink.Close()) result = -1;
    if (result == 0) return 0;
    sink.Discard();
    RemovePartialFile(path);
    return result;
}

int32_t POP3::Retrieve(RetrieveSink& sink, int32_t number, const platform::Event* abortEvent,
                       const std::string& expectedUidl) {
    std::lock_guard session(sessionMutex_);
    cancel_.Reset();
    BeginOperation(abortEvent);
    int32_t result = -1;
    for (int attempt = 0; attempt < kRetrieveAttempts; ++attempt) {
        if (!sessionOpen_) {
            result = OpenSession();
            if (result != 0) {
                if (attempt > 0) std::printf("retry login error %d\n", result);
                break;
            }
        }
        // The sink holds one reply: a transfer that starts again starts from the top.
        if (!sink.Restart()) {
            result = -1;
            break;
        }
        bool refused = false;
        int32_t current = number;
        if (!expectedUidl.empty()) {
            result = Locate(expectedUidl, current);
            if (result == E_MAIL_GONE) break;
        }
        if (result == 0 || expectedUidl.empty()) result = Transfer(sink, current, refused);
        if (result == 0 || refused) break;
        CloseSession(false);
        if (result == Pop3Reader::kSinkFailed || result == Socket::kCancelled) break;
    }
    // The caller's event must not stay in the socket beyond the call.
    BeginOperation(nullptr);
    return result == Pop3Reader::kSinkFailed ? -1 : result;
}

int32_t POP3::Locate(const std::string& uidl, int32_t& number) {
    // Mostly the number still names the mail: one line of "UIDL n" shows it, where the
    // whole listing grows with the mailbox. A session's numbers stay as its first listing
    // gave them (RFC 1939: DELE marks do not renumber), so one listing serves the rest.
    if (sessionMarked_.count(uidl) != 0) return E_MAIL_GONE;
    if (!sessionListed_ && number > 0) {
        std::string reply;
        if (const int32_t failed = Exchange(Command("UIDL %d\r\n", number), "UIDL", false, reply);
            failed != 0) {
            return failed;
        }
        int32_t listedNumber = 0;
        std::string listedUidl;
        // "-ERR no such message" (deleted in this session, or renumbered away) falls
        // through to the listing.
        if (Pop3Response::IsPositive(reply) &&
            Pop3Listing::ParseUidlLine(std::string_view(reply).substr(3), listedNumber,
                                       listedUidl) &&
            listedNumber == number && listedUidl == uidl) {
            return 0;
        }
    }
    if (!sessionListed_) {
        std::string reply;
        if (const int32_t failed = Exchange(kListAllUidls, "UIDL", true, reply); failed != 0) {
            return failed;
        }
        if (!Pop3Response::IsPositive(reply)) return -1;
        sessionUidls_ = Pop3Listing::ParseUidls(reply);
        sessionListed_ = true;
    }
    const auto found = sessionUidls_.find(uidl);
    if (found == sessionUidls_.end()) return E_MAIL_GONE;
    number = found->second;
    return 0;
}

int32_t POP3::Transfer(RetrieveSink& sink, int32_t number, bool& refused) {
    refused = false;
    if (const int32_t failed = SendCommands(Command("RETR %d\r\n", number), 1, "RETR");
        failed != 0) {
        return failed;
    }
    std::string status;
    const auto write = [&sink](const char* data, size_t size) {
        return size == 0 || sink.Write(data, size);
    };
    const int32_t read = reader_.StreamReply(true, write, status);
    if (read != 0) {
        std::printf("Failed in call to getResponse returns: %d\n", read);
        return read;
    }
    if (!Pop3Response::IsPositive(status)) {
        std::printf("Failed in call to getResponse returns: %d\n", -1);
        refused = true;
        return -1;
    }
    return 0;
}

int32_t POP3::Quit() {
    std::lock_guard session(sessionMutex_);
    cancel_.Reset();
    BeginOperation(nullptr);
    return CloseSession(true);
}

void POP3::Abandon() {
    std::lock_guard session(sessionMutex_);
    BeginOperation(nullptr);
    CloseSession(false);
}

// ---------------------------------------------------------------------------------------
// The session

void POP3::BeginOperation(const platform::Event* abortEvent) {
    activeCancel_ = abortEvent != nullptr ? abortEvent : &cancel_;
    socket_.SetCancelEvent(activeCancel_);
    reader_.SetSilenceLimit(limits_.silenceMs);
}

int32_t POP3::OpenSession() {
    CloseSession(false);
    if (const int32_t created = socket_.Create(); created != 0) return created;
    if (relay_ != nullptr) {
        // A run that is on its way out may still signal readiness; it must not be taken
        // for the new run's.
        if (relay_->IsRunning() && !relay_->ExitedEvent().Wait(limits_.silenceMs)) return -1;
        relay_->ReadyEvent().Reset();
        if (relay_->Start() != 0) return -1;
    }
    loginStage_ = ConnectionFailure::Stage::Connecting;
    const int32_t result = Login();
    RecordFailure(result);
    if (result != 0) CloseSession(false);
    return result;
}

void POP3::RecordFailure(int32_t result) {
    ConnectionFailure failure;
    failure.host = relay_ != nullptr ? relay_->Parameters().destinationHost : host_;
    failure.port = relay_ != nullptr ? relay_->Parameters().destinationPort : port_;
    failure.result = result;
    failure.throughProxy = relay_ != nullptr;
    if (result == E_MAIL_LOGON_REFUSED) {
        failure.cause = ConnectionFailure::Cause::LoginRefused;
    } else if (result == E_MAIL_TLS_REQUIRED) {
        failure.cause = ConnectionFailure::Cause::TlsUnavailable;
    } else {
        const auto relayFailure =
            relay_ != nullptr ? relay_->TunnelFailure() : ConnectionFailure::Cause::None;
        failure.cause = ConnectionFailure::FromSocketResult(result, loginStage_, relayFailure);
    }
    std::lock_guard lock(indexMutex_);
    lastFailure_ = std::move(failure);
}

ConnectionFailure POP3::LastFailure() const {
    std::lock_guard lock(indexMutex_);
    return lastFailure_;
}

void POP3::SetPlainLoginAllowed(bool allowed) {
    std::lock_guard session(sessionMutex_);
    plainLoginAllowed_ = allowed;
}

int32_t POP3::Login() {
    const std::string serverName = relay_ != nullptr ? relay_->Parameters().destinationHost : host_;
    const uint32_t silence = limits_.silenceMs;
    socket_.SetTimeouts({silence, silence, silence, silence});
    socket_.SetTlsServerName(relay_ != nullptr ? serverName : std::string());
    socket_.SetTrustedFingerprint(trustedFingerprint_);
    reader_.Reset();
    if (tls_ || serverName.find(kGoogleMailDomain) != std::string::npos) {
        if (const int32_t enabled = socket_.EnableTls(); enabled != 0) return enabled;
    }
    int port = port_;
    if (relay_ != nullptr) {
        if (const int32_t waited = WaitForRelay(); waited != 0) return waited;
        if (relay_->ListenPort() != 0) port = relay_->ListenPort();
        if (const int32_t bound = socket_.BindLoopback(); bound != 0) return bound;
        relay_->ExpectClient(socket_.LocalAddress());
    }
    // An implicit TLS handshake is part of Connect.
    if (socket_.IsTlsEnabled()) loginStage_ = ConnectionFailure::Stage::Securing;
    const int32_t connected = socket_.Connect(host_, port);
    if (socket_.IsTlsEnabled()) RecordFingerprint();
    if (connected != 0) return connected;
    loginStage_ = ConnectionFailure::Stage::Greeting;
    // The relay's second signal: the tunnel is open, or it failed and the connection
    // closes before the greeting.
    if (relay_ != nullptr) {
        if (const int32_t waited = WaitForRelay(); waited != 0) return waited;
    }

    std::string reply;
    const int32_t greeted = reader_.ReadReply(false, reply);
    if (greeted != 0 || !Pop3Response::IsPositive(reply)) {
        std::printf("An unexpected connect response was received: %d\n", greeted);
        return greeted == Socket::kCancelled || greeted == wsa::kTimedOut ? greeted : -1;
    }
    Pop3Capabilities capabilities;
    if (const int32_t read = ReadCapabilities(capabilities); read != 0) return read;
    if (!socket_.IsTlsConnected() && !capabilities.stls && !plainLoginAllowed_) {
        // Anyone on the path can strike STLS from the list; the password stays here unless
        // the user chose logins in the clear for this account.
        std::printf("The server offers no STLS; the password is not sent in the clear: %d\n", 0);
        return E_MAIL_TLS_REQUIRED;
    }
    if (!socket_.IsTlsConnected() && capabilities.stls) {
        loginStage_ = ConnectionFailure::Stage::Securing;
        // RFC 2595: once TLS is offered the password goes only inside it.
        if (const int32_t read = Exchange("STLS\r\n", "STLS", false, reply); read != 0) return read;
        if (!Pop3Response::IsPositive(reply)) {
            std::printf("An unexpected STLS response was received: %d\n", 0);
            return -1;
        }
        // Bytes sent before the handshake would be read as if they came through TLS.
        if (reader_.HasPending()) return -1;
        const int32_t secured = socket_.StartTls();
        RecordFingerprint();
        if (secured != 0) return secured;
        // RFC 2595 4: the capabilities from before TLS are forgotten.
        if (const int32_t read = ReadCapabilities(capabilities); read != 0) return read;
    }
    pipelining_ = capabilities.pipelining;
    loginStage_ = ConnectionFailure::Stage::Authenticating;

    if (const int32_t step = LoginStep("USER " + user_ + "\r\n", "USER", "user"); step != 0) {
        return step;
    }
    if (const int32_t step = LoginStep("PASS " + password_ + "\r\n", "PASS", "password");
        step != 0) {
        return step;
    }
    if (const int32_t step = LoginStep("NOOP\r\n", "NOOP", "NOOP"); step != 0) return step;
    sessionOpen_ = true;
    logins_.fetch_add(1);
    return 0;
}

int32_t POP3::WaitForRelay() {
    const int fds[] = {relay_->ReadyEvent().ReadFd(), activeCancel_->ReadFd()};
    const platform::Deadline deadline(limits_.silenceMs);
    for (;;) {
        const int ready = platform::PollAnyReadable(fds, deadline.RemainingMs());
        if (ready < 0) return wsa::kTimedOut;
        if (ready == 1) return Socket::kCancelled;
        if (relay_->ReadyEvent().TryConsume()) return 0;
    }
}

int32_t POP3::ReadCapabilities(Pop3Capabilities& capabilities) {
    std::string reply;
    if (const int32_t read = Exchange("CAPA\r\n", "CAPA", true, reply); read != 0) return read;
    // A server without CAPA answers -ERR and has none of the capabilities.
    capabilities = Pop3Capabilities::Parse(reply);
    return 0;
}

int32_t POP3::LoginStep(const std::string& command, const char* commandName,
                        const char* replyName) {
    if (const int32_t sent = SendCommands(command, 1, commandName); sent != 0) {
        return sent == Socket::kCancelled ? sent : -1;
    }
    std::string reply;
    const int32_t read = reader_.ReadReply(false, reply);
    if (read != 0 || !Pop3Response::IsPositive(reply)) {
        std::printf("An unexpected %s response was received: %d\n", replyName, read);
    }
    // Only a refusal is a refused login; a silent or lost server is not the user's fault.
    if (read != 0) return read;
    return Pop3Response::IsPositive(reply) ? 0 : E_MAIL_LOGON_REFUSED;
}

int32_t POP3::CloseSession(bool sendQuit) {
    int32_t result = 0;
    if (sendQuit && sessionOpen_) {
        // Through a relay the answer also shows that QUIT got through before the relay
        // is stopped: the server commits deletions only on QUIT.
        std::string reply;
        if (Exchange("QUIT\r\n", "QUIT", false, reply) != 0 || !Pop3Response::IsPositive(reply)) {
            result = -1;
        }
    }
    if (relay_ != nullptr) relay_->Terminate();
    socket_.Close();
    reader_.Reset();
    sessionOpen_ = false;
    sessionListed_ = false;
    sessionUidls_.clear();
    sessionMarked_.clear();
    pipelining_ = false;
    return result;
}

void POP3::RecordFingerprint() {
    std::lock_guard lock(indexMutex_);
    peerFingerprint_ = socket_.PeerFingerprint();
}

int32_t POP3::SendCommands(const std::string& commands, size_t count, const char* name) {
    size_t length = commands.size();
    const int32_t sent = socket_.Send(commands.data(), length);
    if (sent != 0) {
        std::printf("Failed in call to send %s command, GetLastError returns: %d\n", name, sent);
        return sent;
    }
    commands_.fetch_add(count);
    if (commands == kListAllUidls) listings_.fetch_add(1);
    return 0;
}

int32_t POP3::Exchange(const std::string& command, const char* name, bool multiLine,
                       std::string& reply) {
    if (const int32_t sent = SendCommands(command, 1, name); sent != 0) return sent;
    return reader_.ReadReply(multiLine, reply);
}

int32_t POP3::Converse(const std::string& command, const char* name, bool multiLine,
                       std::string& reply, bool& loginFailed) {
    loginFailed = false;
    const bool reused = sessionOpen_;
    if (!sessionOpen_) {
        if (const int32_t opened = OpenSession(); opened != 0) {
            loginFailed = true;
            return opened;
        }
    }
    int32_t result = Exchange(command, name, multiLine, reply);
    // A session that sat idle may have been dropped by the server; that shows as a
    // failure before any byte of the reply.
    const bool dead = result != 0 && result != Socket::kCancelled && result != wsa::kTimedOut &&
                      !reader_.ReplyStarted();
    if (reused && dead) {
        if (const int32_t opened = OpenSession(); opened != 0) {
            loginFailed = true;
            return opened;
        }
        result = Exchange(command, name, multiLine, reply);
    }
    if (result != 0) CloseSession(false);
    return result;
}

HRESULT POP3::RetrieveFailure(int32_t result) {
    if (result == E_MAIL_LOGON_REFUSED || result == E_MAIL_GONE) return result;
    if (result == E_MAIL_TLS_REQUIRED) return result;
    if (result == Socket::kCertificateUntrusted) return E_MAIL_CERTIFICATE_UNTRUSTED;
    if (result == Socket::kCancelled) return E_ABORT;
    return E_MAIL_FAILED;
}

}  // namespace harbolinth
