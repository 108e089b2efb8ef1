#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/AccountRecord.h"
#include "mail/mime/StoredFileFacts.h"
#include "store/ITreeStoreRemote.h"

namespace harbolinth {

class ArchiverDriver;
class POP3;
class ProxyServer;
class SMTP;

// The mailbox as a drive. A stored file is a set of mails the account sent to itself, one
// per part, the part as the only attachment and "name/parts/index/mode" as the Subject.
// The drive keeps no tree: every listing is built from the POP3 index.
//
// Every operation runs on the calling thread and hands out an AsyncResult that is already
// complete (or none: the folder operations, reads and the listing of "/" have nothing to
// do). An upload is CreateItem (SMTP login), one WriteItem per part, CompleteItem (logout).
// Downloads are the local drive's: it fetches the parts with the POP3 client.
//
// Failures: 0x804F0008 wrong user name or password, 0x804F0012 listing cancelled,
// 0x804F0013 the server's certificate is not trusted, 0x804F0016 the server offers no
// STLS/STARTTLS and the account does not allow logins in the clear (listings and uploads),
// 0x804F0000 any other listing failure;
// uploads: 0x804F000B SMTP login refused, 0x804F0011 a part's mail refused, -1 another send
// failure (also a part whose end of data went unanswered: it is sent again on the retry).
// A WriteItem repeated for the part whose 250 the client saw last in this upload sends
// nothing and succeeds, so a retry after a broken connection leaves no second copy.
class HarbolinthStoreRemote : public ITreeStoreRemote {
public:
    HarbolinthStoreRemote();
    ~HarbolinthStoreRemote() override;

    // Configures both clients for the account, through relays when a proxy is set, and
    // allows logins in the clear only when the account says so (plainLogin). Returns the
    // SMTP client's answer (0, or -1 for an unusable account).
    int32_t SetAccount(const AccountRecord& account);
    void SetArchiver(ArchiverDriver* archiver) { archiver_ = archiver; }
    // A server certificate the user trusts although it does not verify (SHA-256, hex).
    void SetTrustedFingerprint(const std::string& fingerprint);

    POP3& GetPop3() { return *pop3_; }
    SMTP& GetSmtp() { return *smtp_; }
    const AccountRecord& Account() const { return account_; }

    void Abort(AsyncResult* call) override;
    HRESULT ListSubContainersAndItemCount(const ContainerInfo& container, Out& out) override;
    HRESULT ListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                         int32_t sortOrder, Out& out) override;
    HRESULT CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                            Out& out) override;
    HRESULT DeleteContainer(const ContainerInfo& folder, Out& out) override;
    HRESULT RenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                            Out& out) override;
    HRESULT MoveContainer(const ContainerInfo& folder, const ContainerInfo& oldParent,
                          const ContainerInfo& newParent, int32_t flags, Out& out) override;
    HRESULT DeleteItem(const ItemInfo& item, Out& out) override;
    HRESULT RenameItem(const ItemInfo& item, const std::u16string& newName, Out& out) override;
    HRESULT CreateItem(const ContainerInfo& parent, const ItemInfo& item, int32_t overwrite,
                       Out& out) override;
    HRESULT OpenItem(const ItemInfo& item, int32_t forWrite, Out& out) override;
    HRESULT ReadItem(const ItemInfo& item, uint64_t offset, int32_t count, Out& out) override;
    HRESULT WriteItem(const ItemInfo& item, const std::u16string& partLabel, int64_t partIndex,
                      int32_t reserved, Out& out) override;
    HRESULT CompleteItem(const ItemInfo& item, int32_t overwrite, Out& out) override;

    // The mode digit of the next upload of item: 2 encrypted, 1 packed, else 0.
    int32_t ModeDigit(const ItemInfo& item) const;

private:
    static HRESULT RefreshFailure(int32_t result);
    // Deletes an upload's part files once they are sent.
    void RemoveSentParts(const ItemInfo& item) const;
    void ConfigureRelay(ProxyServer& relay, const std::string& server, int32_t port);
    // The header fields of the mail of item's part partIndex that let a download check the
    // part and the file (see StoredFileFacts); empty when the part file cannot be read.
    std::string PartFields(const ItemInfo& item, int32_t partIndex, int32_t mode);

    AccountRecord account_;
    ArchiverDriver* archiver_ = nullptr;
    // The relays outlive the clients that talk through them.
    std::unique_ptr<ProxyServer> pop3Relay_;
    std::unique_ptr<ProxyServer> smtpRelay_;
    std::unique_ptr<SMTP> smtp_;
    std::unique_ptr<POP3> pop3_;
    // A folder's packed set, hashed once for all its parts.
    std::vector<std::string> hashedSet_;
    StoredFileFacts setFacts_;
};

}  // namespace harbolinth
