/*
 * Opens one account for a command and runs its transfers. Open chooses the account, takes the
 * account lock, reads the proxy and account passwords, builds the Session and logs in. List and
 * RunFamilies use that session, so Open must succeed first. RunFamilies hands families to the job
 * manager, waits through the progress printer, routes name clashes to the command's handler until
 * none is left, then counts failures. Failures are explained on the error stream, with ready-made
 * account add commands where a certificate or TLS setting is the cause.
 */
#include "cli/MailboxSession.h"

#include "app/session/Session.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressPrinter.h"
#include "config/AccountSettings.h"
#include "config/ProgramSettings.h"
#include "config/ProxySettingsFile.h"
#include "config/SettingsFolders.h"
#include "mail/pop3/POP3.h"
#include "mail/smtp/SMTP.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "store/TreeStore.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

namespace {

constexpr uint32_t kBytesPerMegabyte = 1048576;

enum class Security { Ssl, StartTls, Plain };

// SSL takes precedence over plainLogin; an account with neither uses STARTTLS.
Security SecurityOf(const AccountRecord& account) {
    if (account.ssl) return Security::Ssl;
    return account.plainLogin ? Security::Plain : Security::StartTls;
}

// The command that stores the account again with its settings and the given connection
// security; a change to SSL leaves the ports to their SSL defaults.
std::string AddCommand(const AccountRecord& account, Security security) {
    // Example: a STARTTLS account with pop3 host:110 gives "--pop3 host" for Ssl but "--pop3
    // host:110" for Plain, and an account already on SSL keeps its ports.
    const bool keepPorts = security != Security::Ssl || account.ssl;
    const auto server = [keepPorts](const std::string& host, int32_t port) {
        return keepPorts ? host + ":" + std::to_string(port) : host;
    };
    std::string command = "harbolinth-cli account add " + account.userName + " --pop3 " +
                          server(account.pop3Server, account.pop3Port) + " --smtp " +
                          server(account.smtpServer, account.smtpPort);
    if (security == Security::Ssl) command += " --ssl";
    if (security == Security::Plain) command += " --plain";
    // blockSize is in megabytes, the same unit that BlockBytes multiplies out.
    command += " --block-mb " + std::to_string(account.blockSize);
    if (!account.compress) command += " --no-compress";
    // An existing trusted fingerprint is carried over, so the re-added account keeps it.
    if (!account.trustedFingerprint.empty()) command += " --trust " + account.trustedFingerprint;
    return command;
}

// The command that stores the account again as it is, trusting the certificate.
std::string TrustCommand(const AccountRecord& account, const std::string& fingerprint) {
    // A copy is changed, so the loaded account record stays as it is.
    AccountRecord trusting = account;
    trusting.trustedFingerprint = fingerprint;
    return AddCommand(trusting, SecurityOf(account));
}

// The failures whose cause lies in reaching or logging in to a server.
bool IsConnectionFailure(HRESULT result) {
    // -1 counts too, so a family that fails with it also triggers the POP3 and SMTP explanations.
    return result == E_MAIL_FAILED || result == E_MAIL_LOGON_REFUSED ||
           result == E_SMTP_CONNECT_FAILED || result == E_MAIL_TLS_REQUIRED || result == -1;
}

}  // namespace

MailboxSession::MailboxSession(Console& console, PasswordSource& passwords)
    : console_(console), passwords_(passwords) {}

MailboxSession::~MailboxSession() = default;

int MailboxSession::ChooseAccount(const std::string& accountChoice) {
    AccountMap accounts;
    AccountSettings(SettingsFolders::FromEnvironment()).LoadAccounts(accounts);
    // An explicit choice must match a stored name exactly. With no choice, only a single
    // configured account is picked automatically.
    if (!accountChoice.empty()) {
        const auto found = accounts.find(accountChoice);
        if (found == accounts.end()) {
            console_.PrintError("没有此账号：" + accountChoice +
                                "（用 harbolinth-cli account list 查看账号）");
            return kExitFailed;
        }
        account_ = found->second;
        return kExitDone;
    }
    if (accounts.empty()) {
        console_.PrintError("还没有账号：请先运行 harbolinth-cli account add 邮箱地址");
        return kExitFailed;
    }
    // Several accounts without --account is a usage error (exit 2), because nothing was attempted.
    if (accounts.size() > 1) {
        std::string names;
        for (const auto& [name, record] : accounts) names += (names.empty() ? "" : "、") + name;
        console_.PrintError("配置了多个账号，请用 --account 选择一个：" + names);
        return kExitUsage;
    }
    account_ = accounts.begin()->second;
    return kExitDone;
}

bool MailboxSession::ReadProxy() {
    ProxySettingsFile(SettingsFolders::FromEnvironment()).LoadProxySettings(account_.proxy);
    ProxySettings& proxy = account_.proxy;
    // Only a proxy that needs a password asks the password source; otherwise reading the proxy
    // succeeds.
    if (!proxy.NeedsPassword()) return true;
    return passwords_.ProxyPassword(proxy.userName, true, proxy.password);
}

int MailboxSession::Open(const std::string& accountChoice) {
    // ChooseAccount's status passes through unchanged, so a usage error stays exit 2.
    if (const int chosen = ChooseAccount(accountChoice); chosen != kExitDone) return chosen;
    const SettingsFolders folders = SettingsFolders::FromEnvironment();
    // The lock is taken before any password is asked, so a busy account fails without prompting.
    if (!lock_.TryLock(folders.AccountFolder(account_.userName), "harbolinth-cli")) {
        console_.PrintError("账号 " + account_.userName + " 正在被 " +
                            AccountLock::Describe(lock_.OtherHolder()) + " 使用，请稍后再试");
        return kExitFailed;
    }
    // BlockBytes multiplies this value into a uint32_t, so it must be positive and no larger than
    // kLargestBlockSize.
    if (account_.blockSize <= 0 || account_.blockSize > AccountRecord::kLargestBlockSize) {
        console_.PrintError("账号 " + account_.userName +
                            " 的分块大小有误，请用 account add 重新设置");
        return kExitFailed;
    }
    if (!ReadProxy()) return kExitFailed;
    if (!passwords_.AccountPassword(account_.userName, account_.password)) return kExitFailed;

    ProgramSettings settings(folders);
    settings.Load();
    session_ = std::make_unique<Session>(
        folders,
        Session::Options{settings.GetArchiverProgram(), settings.GetJobPassphrase(), false});
    session_->Archiver().SetUnpackLimit(settings.GetUnpackLimitBytes());
    session_->Archiver().SetCompressionLevel(settings.GetCompressionLevel());
    // A missing archiver is only a notice here; Open goes on and logs in.
    if (!session_->ArchiverFound()) {
        console_.PrintError(
            "请确认已经安装了 7-Zip（7zz 或 7z）！压缩、加密和文件夹的传输需要它。");
    }
    // Any nonzero login result ends Open and names the account settings as the cause.
    if (session_->Login(account_) != 0) {
        console_.PrintError("无法使用账号 " + account_.userName +
                            " 的设置，请用 account add 重新设置");
        return kExitFailed;
    }
    // The first listing of a big mailbox takes a while; every command begins with one.
    session_->MailboxDrive().GetPop3().SetProgressCallback([this](uint64_t done, uint64_t total) {
        // At done == total (for example 500/500) the progress line is cleared instead of drawn.
        if (done == total) {
            console_.ClearProgress();
            return;
        }
        console_.ShowProgress("正在读取邮件索引 " + std::to_string(done) + "/" +
                              std::to_string(total));
    });
    return kExitDone;
}

ContainerInfo MailboxSession::AccountFolder() {
    ContainerInfo folder;
    session_->MailboxTree().GetContainerInfo(session_->AccountFolderPath(), folder);
    return folder;
}

uint32_t MailboxSession::BlockBytes() const {
    // Example: a block size of 20 gives 20 × 1048576 = 20971520 bytes.
    return static_cast<uint32_t>(account_.blockSize) * kBytesPerMegabyte;
}

bool MailboxSession::List(std::vector<ItemInfo>& items) {
    items.clear();
    TreeStore& tree = session_->MailboxTree();
    const ContainerInfo folder = AccountFolder();
    // Forgetting the cached children makes each List read the mailbox afresh instead of reusing an
    // earlier listing.
    tree.ForgetChildren(folder);
    const TreeStore::ChildCounts counts = tree.GetChildCounts(folder, false);
    if (Failed(counts.result)) {
        // Both the result code and the POP3 client's last connection failure are explained;
        // ExplainConnection prints nothing when none was recorded.
        ExplainFailure(counts.result, session_->MailboxDrive().GetPop3().PeerFingerprint());
        ExplainConnection(session_->MailboxDrive().GetPop3().LastFailure(),
                          ConnectionFailureText::Server::Pop3);
        return false;
    }
    for (int32_t i = 0; i < counts.items; ++i) {
        // Containers come first among the children, so item i sits at index containers + i.
        TreeStore::ChildInfo child = tree.GetChildInfo(folder, counts.containers + i, false, false);
        if (Failed(child.result) || !child.info || child.info->Kind() != ObjectKind::Item) {
            // A child that is not an item ends the listing as E_UNEXPECTED, and the items gathered
            // so far stay in the vector.
            ExplainFailure(Failed(child.result) ? child.result : E_UNEXPECTED, {});
            return false;
        }
        items.push_back(static_cast<const ItemInfo&>(*child.info));
    }
    return true;
}

int MailboxSession::RunFamilies(std::vector<std::unique_ptr<JobFamily>> families,
                                ProgressPrinter& printer, const NameClashHandler& onNameClash) {
    JobManager& jobs = session_->Jobs();
    std::vector<int32_t> ids;
    // The ids are taken before the families are moved into the job manager, so outcomes can be
    // looked up by id afterwards.
    for (const auto& family : families) ids.push_back(family->id);
    // An empty list returns 0 failures without adding the listener or starting the job manager.
    if (ids.empty()) return 0;
    jobs.AddListener(&printer);
    if (!jobs.IsRunning()) jobs.Start();
    std::vector<int32_t> accepted;
    for (auto& family : families) {
        const int32_t id = family->id;
        // A refused family is reported to the printer with its refusal code and is not resumed.
        const HRESULT added = jobs.AddFamily(std::move(family));
        if (Succeeded(added)) {
            accepted.push_back(id);
        } else {
            printer.Refused(id, added);
        }
    }
    // Name clashes are collected only when a handler is given.
    if (onNameClash) printer.WatchNameClashes();
    // Only the accepted families are resumed, all of them after every family has been added.
    jobs.ResumeFamilies(accepted);
    // An answered clash can resume a family, so the wait repeats until a round ends with no new
    // clashes.
    for (;;) {
        printer.WaitForAll();
        const std::vector<int32_t> clashes = printer.TakeNameClashes();
        if (clashes.empty()) break;
        for (const int32_t id : clashes) AnswerNameClash(jobs, printer, id, onNameClash);
    }
    jobs.RemoveListener(&printer);
    console_.ClearProgress();

    int failed = 0;
    bool connectionFailed = false;
    for (const int32_t id : ids) {
        const ProgressPrinter::Outcome outcome = printer.OutcomeOf(id);
        if (!outcome.succeeded) ++failed;
        // Example: if one of three families fails with E_MAIL_FAILED, failed becomes 1 and the
        // connection explanations are printed once for the whole run.
        if (!outcome.succeeded && IsConnectionFailure(outcome.error)) connectionFailed = true;
        // A stopped family stays in the job folder; the next login removes it.
        const JobFamily* family = jobs.FindFamily(id);
        if (family && family->state.load() == FamilyState::Completed) jobs.RemoveFamily(id);
    }
    if (connectionFailed) {
        // The families have ended: their clients are at rest.
        HarbolinthStoreRemote& drive = session_->MailboxDrive();
        ExplainConnection(drive.GetPop3().LastFailure(), ConnectionFailureText::Server::Pop3);
        ExplainConnection(drive.GetSmtp().LastFailure(), ConnectionFailureText::Server::Smtp);
    }
    return failed;
}

void MailboxSession::ExplainConnection(const ConnectionFailure& failure,
                                       ConnectionFailureText::Server server) {
    // Nothing is printed when the client recorded no failure, so calling this for both servers
    // prints only the one that failed.
    if (!failure.IsSet()) return;
    console_.PrintError(ConnectionFailureText::Describe(failure, server));
    // The proxy line appears only when the connection went through the proxy and the proxy itself
    // was the cause.
    if (failure.throughProxy && failure.IsProxyCause()) {
        console_.PrintError("代理服务器：" + account_.proxy.server + ":" +
                            std::to_string(account_.proxy.port) +
                            "（用 harbolinth-cli proxy set 修改）");
    }
    // Only a TLS-unavailable failure gets the two alternative commands: switch to SSL, or allow a
    // plain login.
    if (failure.cause != ConnectionFailure::Cause::TlsUnavailable) return;
    console_.PrintError("改用 SSL 连接（服务器须支持，端口通常为 995/465）：");
    console_.PrintError("  " + AddCommand(account_, Security::Ssl));
    console_.PrintError("或在确认网络可信时允许明文登录（密码会以明文传输）：");
    console_.PrintError("  " + AddCommand(account_, Security::Plain));
}

void MailboxSession::AnswerNameClash(JobManager& jobs, ProgressPrinter& printer, int32_t id,
                                     const NameClashHandler& onNameClash) {
    // A family that is no longer found is left alone.
    JobFamily* family = jobs.FindFamily(id);
    if (!family) return;
    // Withdraw cancels the family. Fail reports E_FILE_EXISTS to the printer and does not resume
    // it.
    switch (onNameClash(*family)) {
        case NameClashAnswer::Overwrite:
            // The family is stopped: no executor reads its decision now.
            family->overwrite = OverwriteDecision::OverwriteOnce;
            jobs.ResumeFamily(id);
            return;
        case NameClashAnswer::Withdraw: jobs.CancelFamily(id); return;
        case NameClashAnswer::Fail: printer.Refused(id, E_FILE_EXISTS); return;
    }
}

void MailboxSession::ExplainFailure(HRESULT result, const std::string& fingerprint) {
    // Only an untrusted certificate gets more than the plain error text: its fingerprint and, when
    // known, a command that trusts it.
    if (result != E_MAIL_CERTIFICATE_UNTRUSTED) {
        console_.PrintError(ErrorText::Describe(result));
        return;
    }
    console_.PrintError("邮件服务器的证书未通过验证。证书的 SHA-256 指纹：" +
                        (fingerprint.empty() ? std::string("（未知）") : fingerprint));
    // With no fingerprint there is nothing to trust, so no command is offered.
    if (fingerprint.empty()) return;
    console_.PrintError("确认这就是您的服务器的证书后，可以这样信任它：");
    console_.PrintError("  " + TrustCommand(account_, fingerprint));
}

}  // namespace harbolinth
