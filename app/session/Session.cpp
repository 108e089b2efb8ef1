/*
 * Builds the program's long-lived objects and configures them for one account at a time. The
 * constructor gives each drive to a TreeStore that owns it, keeping raw pointers for
 * configuration, and builds the job manager over the binary job store. The destructor stops the
 * job manager before the trees and their drives go. Login clears the previous account, points
 * every layer at the new one, removes what an earlier run left in the job store, and only then
 * marks the session logged in.
 */
#include "app/session/Session.h"

#include "infra/log/LogMgr.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/TextCodec.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/BinaryFileJobStore.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

// Caps how many root children WarmUp reads per tree, so a large folder costs at most twenty
// lookups.
constexpr int32_t kWarmUpChildren = 20;

}  // namespace

Session::Session(SettingsFolders folders, Options options)
    : folders_(std::move(folders)), archiver_(std::make_unique<ArchiverDriver>()) {
    // Only a Locate result of 0 counts as found. Any other value leaves archiverFound_ false, and
    // construction goes on.
    archiverFound_ = archiver_->Locate(options.archiverProgram) == 0;
    jobStore_ = std::make_unique<BinaryFileJobStore>(folders_.GetDataFolder(), options.jobPassphrase);
    jobManager_ = std::make_unique<JobManager>(*jobStore_);
    auto mailboxDrive = std::make_unique<HarbolinthStoreRemote>();
    auto localDrive = std::make_unique<ShellFolderTreeStoreRemote>(options.showHiddenFiles);
    // The pointers are taken before the unique_ptrs move into the trees. From then on the trees
    // own the drives, and the pointers are valid only while the trees exist.
    mailboxDrive_ = mailboxDrive.get();
    localDrive_ = localDrive.get();
    mailboxTree_ = std::make_unique<TreeStore>(std::move(mailboxDrive), kSortTitle);
    localTree_ = std::make_unique<TreeStore>(std::move(localDrive), kSortTitle);
}

Session::~Session() {
    // Transfers stop before the drives they use go away.
    jobManager_->Stop(1, platform::kInfinite);
    jobManager_.reset();
    localTree_.reset();
    mailboxTree_.reset();
}

void Session::WarmUp(bool pump) {
    for (TreeStore* tree : {localTree_.get(), mailboxTree_.get()}) {
        const ContainerInfo root = tree->GetRootInfo();
        const TreeStore::ChildCounts counts = tree->GetChildCounts(root, pump);
        // A tree whose count fails is skipped; the other tree is still warmed.
        if (Failed(counts.result)) continue;
        const int32_t children = counts.containers + counts.items;
        for (int32_t i = 0; i < children && i < kWarmUpChildren; ++i) {
            tree->GetChildInfo(root, i, pump, false);
        }
    }
}

std::u16string Session::AccountFolderPath() const {
    return u"/" + platform::Utf8ToUtf16(account_.userName) + u"/";
}

int32_t Session::Login(const AccountRecord& dialogAccount) {
    // Cleared first, so a Login that is under way never shows the previous account as logged in.
    loggedIn_ = false;
    account_ = AccountRecord();
    AccountRecord account = dialogAccount;
    const std::u16string address = platform::Utf8ToUtf16(account.userName);
    mailboxTree_->AddAccountContainer(address, u"/" + address + u"/", 1, 0, kContainerKindOrdinary);

    const std::string accountFolder = folders_.AccountFolder(account.userName);
    // An empty folder name yields E_INVALIDARG. Any failure is only logged, and Login goes on.
    const HRESULT prepared = accountFolder.empty() ? E_INVALIDARG : SettingsFolders::PrepareFolder(accountFolder);
    if (Failed(prepared)) {
        LogError(LogMgr::Instance(), "", "SHPathPrepareForWrite %s error 0x%08X", accountFolder.c_str(),
                 static_cast<unsigned>(prepared));
    }
    account.fileListPath = folders_.FileListPath(account.userName);

    archiver_->SetUseArchiver(account.compress);
    const int32_t configured = mailboxDrive_->SetAccount(account);
    // The certificate the user chose to trust for this account, and no other account's.
    mailboxDrive_->SetTrustedFingerprint(account.trustedFingerprint);
    mailboxDrive_->SetArchiver(archiver_.get());
    localDrive_->SetVolumeSize(account.blockSize);
    localDrive_->SetPop3Client(&mailboxDrive_->GetPop3());
    localDrive_->SetArchiver(archiver_.get());
    // The transfer jobs send each part once it is whole, so stored data is mailed while it
    // is packed.
    localDrive_->SetSendWhilePacking(true);
    localDrive_->SetAccount(address, folders_);

    // Transfers of an earlier run are not resumed: what it left is read and removed.
    jobStore_->Open(account.userName);
    JobStore::FamilyMap leftOver;
    jobStore_->Load(leftOver, mailboxTree_.get(), localTree_.get());
    // Every loaded family is removed, whatever its state.
    for (const auto& [id, family] : leftOver) jobStore_->RemoveFamily(id);

    account_ = account;
    loggedIn_ = true;
    // The session counts as logged in whatever SetAccount answered; the caller judges the returned
    // value.
    return configured;
}

void Session::SetPasswordPrompt(PasswordPrompt prompt) {
    localDrive_->SetPasswordPrompt(std::move(prompt));
}

void Session::SetTrustedFingerprint(const std::string& fingerprint) {
    mailboxDrive_->SetTrustedFingerprint(fingerprint);
}

}  // namespace harbolinth
