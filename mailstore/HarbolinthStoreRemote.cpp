#include "mailstore/HarbolinthStoreRemote.h"

#include <filesystem>
#include <limits>
#include <vector>

#include "mail/net/ProxyServer.h"
#include "mail/net/RelayParameters.h"
#include "mail/net/Socket.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
#include "mail/smtp/SMTP.h"
#include "mailstore/MailboxListing.h"
#include "platform/TextCodec.h"
#include "store/ContainerListing.h"
#include "store/ItemListing.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

// Hands out a record that is complete already, carrying a payload or a code.
HRESULT Completed(ITreeStoreRemote::Out& out, std::unique_ptr<Payload> payload, int32_t code = 0) {
    out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
    out->SetPayload(std::move(payload));
    out->SetPayloadCode(code);
    out->Complete(S_OK);
    return S_OK;
}

// Hands out a record that has failed with the server's own words, and returns the failure.
HRESULT Refused(ITreeStoreRemote::Out& out, HRESULT failure, std::string reason) {
    out = RefPtr<AsyncResult>::Adopt(new AsyncResult());
    out->SetFailureText(std::move(reason));
    out->Complete(failure);
    return failure;
}

bool IsRoot(const ContainerInfo& container) {
    return container.path.empty() || container.path == u"/";
}

std::vector<IndexedMail> IndexedMails(const MailIndex& index) {
    std::vector<IndexedMail> mails;
    mails.reserve(index.Size());
    for (const MailRecord& mail : index) {
        const int32_t size = static_cast<int32_t>(
            std::min<int64_t>(mail.Size(), std::numeric_limits<int32_t>::max()));
        mails.push_back(IndexedMail{std::string(mail.Uidl()), mail.Number(), size,
                                    std::string(mail.Name()), std::string(mail.Date()),
                                    std::string(mail.Sender().value_or("")), mail.File()});
    }
    return mails;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HarbolinthStoreRemote::HarbolinthStoreRemote()
    : pop3Relay_(std::make_unique<ProxyServer>()),
      smtpRelay_(std::make_unique<ProxyServer>()),
      smtp_(std::make_unique<SMTP>()),
      pop3_(std::make_unique<POP3>()) {}

HarbolinthStoreRemote::~HarbolinthStoreRemote() {
    smtp_->Quit();
    pop3_->Quit();
    pop3_.reset();
    smtp_.reset();
    pop3Relay_->Terminate();
    smtpRelay_->Terminate();
}

void HarbolinthStoreRemote::ConfigureRelay(ProxyServer& relay, const std::string& server,
                                           int32_t port) {
    relay.Terminate();
    relay.Stop(1, platform::kInfinite);
    RelayParameters parameters;
    const ProxySettings& proxy = account_.proxy;
    parameters.method = proxy.type == ProxySettings::kHttp ? RelayParameters::kMethodHttp
                                                           : RelayParameters::kMethodSocks;
    parameters.socksVersion = proxy.type == ProxySettings::kSocks4 ? 4 : 5;
    parameters.proxy = proxy.server + ":" + std::to_string(proxy.port);
    // Any free port: a fixed one (the server's + 2000) may be taken on this machine.
    parameters.listenPort = 0;
    parameters.destinationHost = server;
    parameters.destinationPort = port;
    parameters.user = proxy.userName;
    parameters.password = proxy.password;
    relay.Configure(parameters);
}

int32_t HarbolinthStoreRemote::SetAccount(const AccountRecord& account) {
    account_ = account;
    // Implicit TLS makes the choice moot; otherwise plain logins only where the user chose.
    pop3_->SetPlainLoginAllowed(account_.plainLogin != 0);
    smtp_->SetPlainLoginAllowed(account_.plainLogin != 0);
    const ProxySettings& proxy = account_.proxy;
    const bool relayed = proxy.type == ProxySettings::kHttp || proxy.type == ProxySettings::kSocks4 ||
                         proxy.type == ProxySettings::kSocks5;
    if (!relayed) {
        pop3_->Configure(account_.pop3Server, account_.pop3Port, account_.userName,
                         account_.password, account_.fileListPath, account_.ssl, nullptr);
        return smtp_->Configure(account_.smtpServer, account_.smtpPort, account_.userName,
                                account_.password, account_.ssl != 0, nullptr);
    }
    ConfigureRelay(*pop3Relay_, account_.pop3Server, account_.pop3Port);
    pop3_->Configure("127.0.0.1", account_.pop3Port + 2000, account_.userName, account_.password,
                     account_.fileListPath, account_.ssl, pop3Relay_.get());
    ConfigureRelay(*smtpRelay_, account_.smtpServer, account_.smtpPort);
    return smtp_->Configure("127.0.0.1", account_.smtpPort + 2000, account_.userName,
                            account_.password, account_.ssl != 0, smtpRelay_.get());
}

void HarbolinthStoreRemote::SetTrustedFingerprint(const std::string& fingerprint) {
    pop3_->SetTrustedFingerprint(fingerprint);
    smtp_->SetTrustedFingerprint(fingerprint);
}

HRESULT HarbolinthStoreRemote::RefreshFailure(int32_t result) {
    if (result == E_MAIL_LOGON_REFUSED || result == E_MAIL_REFRESH_CANCELLED ||
        result == E_MAIL_TLS_REQUIRED) {
        return result;
    }
    if (result == Socket::kCertificateUntrusted) return E_MAIL_CERTIFICATE_UNTRUSTED;
    return E_MAIL_FAILED;
}

int32_t HarbolinthStoreRemote::ModeDigit(const ItemInfo& item) const {
    if (item.encrypted == 1) return 2;
    return archiver_ && archiver_->GetUseArchiver() ? 1 : 0;
}

void HarbolinthStoreRemote::Abort(AsyncResult* call) {
    if (call) call->Abort();
}

HRESULT HarbolinthStoreRemote::ListSubContainersAndItemCount(const ContainerInfo& container,
                                                             Out& out) {
    if (IsRoot(container)) return S_FALSE;
    const int32_t result = pop3_->Refresh();
    if (result != 0) return RefreshFailure(result);
    MailIndex index;
    pop3_->GetIndex(index);
    auto listing = std::make_unique<ContainerListing>();
    listing->itemCount = static_cast<int32_t>(MailboxListing(IndexedMails(index), account_.userName).Items().size());
    return Completed(out, std::move(listing));
}

HRESULT HarbolinthStoreRemote::ListSubItems(const ContainerInfo& container, int32_t start,
                                            int32_t, int32_t, Out& out) {
    auto listing = std::make_unique<ItemListing>();
    if (start == 0 && !IsRoot(container)) {
        MailIndex index;
        pop3_->GetIndex(index);
        for (ItemInfo& info : MailboxListing(IndexedMails(index), account_.userName).ItemsIn(container.path)) {
            listing->items.push_back(std::make_unique<Item>(info));
        }
        pop3_->Quit();
    }
    return Completed(out, std::move(listing));
}

HRESULT HarbolinthStoreRemote::CreateContainer(const ContainerInfo&, const ContainerInfo&, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::DeleteContainer(const ContainerInfo&, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::RenameContainer(const ContainerInfo&, const std::u16string&, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::MoveContainer(const ContainerInfo&, const ContainerInfo&,
                                             const ContainerInfo&, int32_t, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::DeleteItem(const ItemInfo& item, Out& out) {
    // Message numbers change whenever another client deletes mail, so the parts are looked
    // up afresh by the file's first mail before anything is deleted: a stale number would
    // delete someone else's mail. Each part goes by its UIDL.
    std::vector<std::pair<int32_t, std::string>> mails;
    if (!item.parts.empty() && pop3_->Refresh() == 0) {
        MailIndex index;
        pop3_->GetIndex(index);
        const MailboxListing listing(IndexedMails(index), account_.userName);
        std::map<int32_t, std::string> uidls;
        for (const MailRecord& mail : index) uidls.emplace(mail.Number(), mail.Uidl());
        for (const ItemInfo& listed : listing.Items()) {
            if (listed.remoteKey != item.remoteKey || listed.name != item.name) continue;
            for (const auto& [part, number] : listed.parts) mails.emplace_back(number, uidls[number]);
            break;
        }
    }
    // Every part must go, or the file is not deleted. DELE marks live only in their
    // session: when a new one took over midway, the server keeps the mails marked before,
    // so the whole set is marked once more in the new session.
    bool deleted = false;
    for (int round = 0; round < 2 && !mails.empty(); ++round) {
        bool all = true;
        uint64_t logins = 0;
        for (size_t n = 0; n < mails.size(); ++n) {
            if (pop3_->Delete(mails[n].first, mails[n].second) != 1) all = false;
            if (n == 0) logins = pop3_->LoginCount();
        }
        const bool oneSession = pop3_->LoginCount() == logins;
        deleted = all && oneSession;
        if (!all || oneSession) break;
    }
    // The server removes the mails only when it acknowledges QUIT. A file that cannot go
    // whole stays whole: the marks of its other parts are dropped with the session.
    if (deleted && pop3_->Quit() != 0) deleted = false;
    if (!deleted) pop3_->Abandon();
    const int32_t result = deleted ? 0 : 1;
    return Completed(out, nullptr, result);
}

HRESULT HarbolinthStoreRemote::RenameItem(const ItemInfo&, const std::u16string&, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::CreateItem(const ContainerInfo&, const ItemInfo&, int32_t, Out& out) {
    // What an earlier upload sent says nothing about this one, even for a file of that name.
    smtp_->ForgetLastMessage();
    const int result = smtp_->Connect();
    if (result == 0) return Completed(out, nullptr, 0);
    if (result == -1) return E_SMTP_CONNECT_FAILED;
    if (result == Socket::kCertificateUntrusted) return E_MAIL_CERTIFICATE_UNTRUSTED;
    if (result == E_MAIL_TLS_REQUIRED) return result;
    return E_MAIL_FAILED;
}

HRESULT HarbolinthStoreRemote::OpenItem(const ItemInfo&, int32_t, Out& out) {
    return Completed(out, nullptr, 0);
}

HRESULT HarbolinthStoreRemote::ReadItem(const ItemInfo&, uint64_t, int32_t, Out&) {
    return S_OK;
}

HRESULT HarbolinthStoreRemote::WriteItem(const ItemInfo& item, const std::u16string& partLabel,
                                         int64_t partIndex, int32_t, Out& out) {
    if (partIndex < 0 || static_cast<uint64_t>(partIndex) >= item.partFiles.size()) {
        return E_INVALIDARG;
    }
    const std::string subject =
        platform::Utf16ToUtf8(partLabel) + "/" + std::to_string(ModeDigit(item));
    const std::string& partFile = item.partFiles[static_cast<size_t>(partIndex)];
    // A retry of the part the server took last: it got the 250 before the connection
    // broke, and a second copy would only cost the user's quota.
    const SMTP::SentMessage& last = smtp_->LastMessage();
    if (last.outcome == SMTP::MessageOutcome::Accepted && last.subject == subject &&
        last.path == partFile) {
        return Completed(out, nullptr, 0);
    }
    // A part that failed broke the conversation; its retry starts a new one.
    if (!smtp_->IsConnected()) {
        const int connected = smtp_->Connect();
        if (connected == Socket::kCertificateUntrusted) return E_MAIL_CERTIFICATE_UNTRUSTED;
        if (connected == E_MAIL_TLS_REQUIRED) return connected;
        // A refused password (a 5xx answer to it) is refused again on every retry, and each
        // one counts towards the provider locking the account: the same failure as the
        // upload's first login. A handshake broken by the network is worth another try.
        if (connected == -1 && smtp_->LastCode() / 100 == 5) return E_SMTP_CONNECT_FAILED;
        if (connected != 0) return -1;
    }
    for (const std::string& recipient : item.recipients) smtp_->AddRecipients(recipient, "", "");
    const std::string fields = PartFields(item, partIndex, ModeDigit(item));
    const int result = smtp_->Send(BaseName(partFile), partFile, subject, fields);
    if (result == E_MAIL_MESSAGE_REFUSED) return Refused(out, result, smtp_->RefusalReason());
    if (result != 0) return result;
    return Completed(out, nullptr, 0);
}

HRESULT HarbolinthStoreRemote::CompleteItem(const ItemInfo& item, int32_t, Out& out) {
    RemoveSentParts(item);
    pop3_->Quit();
    smtp_->ForgetLastMessage();
    const int32_t result = smtp_->Quit() != 0 ? 1 : 0;
    return Completed(out, nullptr, result);
}

std::string HarbolinthStoreRemote::PartFields(const ItemInfo& item, int32_t partIndex,
                                              int32_t mode) {
    const std::string& partFile = item.partFiles[static_cast<size_t>(partIndex)];
    StoredFileFacts facts;
    // Taken while the part was made, when it was; else read now.
    const auto known = item.partSha256.find(partIndex);
    facts.partSha256 = known != item.partSha256.end() && !known->second.empty()
                           ? known->second
                           : Sha256::OfFile(partFile);
    if (facts.partSha256.empty()) return {};
    if (item.modifiedTime != 0) facts.fileTime = item.modifiedTime;
    if (item.isFolder) {
        // A folder travels as one archive: its set of volumes is what a download gets back
        // before unpacking, and the folder's own time is what the folder gets.
        if (hashedSet_ != item.partFiles) {
            uint64_t size = 0;
            for (const std::string& part : item.partFiles) {
                std::error_code error;
                size += std::filesystem::file_size(part, error);
                if (error) return facts.HeaderLines();
            }
            setFacts_ = StoredFileFacts{};
            setFacts_.fileSize = size;
            setFacts_.fileSha256 = Sha256::OfFiles(item.partFiles);
            hashedSet_ = item.partFiles;
        }
        facts.fileSize = setFacts_.fileSize;
        facts.fileSha256 = setFacts_.fileSha256;
        return facts.HeaderLines();
    }
    facts.fileSize = item.size;
    // A plain copy in one part is the file itself; a packed file's hash is the original's,
    // taken when it was packed.
    if (mode == 0 && item.partFiles.size() == 1) facts.fileSha256 = facts.partSha256;
    else facts.fileSha256 = item.fileSha256;
    return facts.HeaderLines();
}

void HarbolinthStoreRemote::RemoveSentParts(const ItemInfo& item) const {
    // The parts were prepared in the account's working folder and may hold plain content;
    // once sent they are of no use. Only files of that folder are touched.
    if (account_.fileListPath.empty()) return;
    const std::filesystem::path temp =
        std::filesystem::path(account_.fileListPath).parent_path() / "Temp";
    for (const std::string& part : item.partFiles) {
        const std::filesystem::path path(part);
        std::error_code error;
        if (path.parent_path() == temp) std::filesystem::remove(path, error);
    }
}

}  // namespace harbolinth
