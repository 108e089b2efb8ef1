/*
 * Shows each transfer family as one row and turns the job manager's events into row updates,
 * questions to the user and commands. Job threads only post to this object's thread through
 * JobEventBridge. Drain collects the queued snapshots, and Apply updates, adds or removes rows in
 * rows_, keyed by family id. Error reports lead to deferred prompts (overwrite, missing file, size
 * limit), whose answers go back through FamilyCommands. Finished uploads are batched into one
 * mailboxChanged signal, and the menu's actions are re-enabled from the rows' last states after
 * every change.
 */
#include "app/transfers/CProgressDlg.h"

#include <sys/stat.h>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/session/Session.h"
#include "app/transfers/TransferRowDelegate.h"
#include "app/transfers/core/FamilyCommands.h"
#include "app/transfers/core/JobEventBridge.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/ItemInfo.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"

namespace harbolinth {

namespace {

// Compared with an error report's result to choose the size-limit notice.
constexpr HRESULT kFileTooLarge = MakeHResult(0x804F0009u);
// Finished uploads within this time make one refresh of the mailbox: the server files a
// mail a moment after it accepted it.
constexpr int kMailboxRefreshDelayMs = 1000;
// Passed to every notice as its timeout, in milliseconds.
constexpr int kNoticeTimeoutMs = 15000;

QString ToQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The part of a store path after its last "/", and the part up to and including it.
std::u16string LastSegment(const std::u16string& path) {
    // Searches from the last index, so a trailing slash yields an empty name. For example,
    // "/a/b.txt" gives "b.txt", and a path with no slash comes back whole. An empty path searches
    // from 0 rather than wrapping around.
    const size_t slash = path.find_last_of(u'/', path.empty() ? 0 : path.size() - 1);
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string ParentPath(const std::u16string& path) {
    if (path.size() <= 1) return path;
    // Searching from the second-to-last index skips a trailing slash: "/a/b" and "/a/b/" both give
    // "/a/". "/" and "" come back unchanged, and so does a name with no slash.
    const size_t slash = path.find_last_of(u'/', path.size() - 2);
    return slash == std::u16string::npos ? path : path.substr(0, slash + 1);
}

QString StatusText(TransferStatus status) {
    switch (status) {
        case TransferStatus::Pending: return StringTable::Text(StringId::kStatusPending);
        case TransferStatus::Paused: return StringTable::Text(StringId::kStatusPaused);
        case TransferStatus::NetworkError: return StringTable::Text(StringId::kStatusNetworkError);
        case TransferStatus::Error: return StringTable::Text(StringId::kStatusError);
        case TransferStatus::Running: return StringTable::Text(StringId::kStatusRunning);
        case TransferStatus::Completed: return StringTable::Text(StringId::kCompleted);
        // None has no text, so the state tooltip starts empty.
        case TransferStatus::None: break;
    }
    return {};
}

QString Hex(HRESULT code) {
    // Eight upper-case hex digits, zero-padded: a code of 5 shows as 0x00000005.
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(static_cast<uint32_t>(code), 8, 16, QLatin1Char('0')).toUpper();
}

// A size as the notices give it: kilobytes from 1024 bytes on, bytes below.
QString NoticeSize(uint64_t bytes) {
    const QLocale locale(QLocale::Chinese, QLocale::China);
    if (bytes < 1024) return locale.toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" 字节");
    // Rounds up, so 1024 bytes shows as 1 KB and 1025 bytes as 2 KB.
    return locale.toString(static_cast<qulonglong>((bytes + 1023) / 1024)) + QStringLiteral(" KB");
}

// Text for a tooltip, which Qt would read as rich text when it looks like markup: what
// a mail server said is shown as it stands.
QString PlainToolTip(const QString& text) {
    // The escaped text sits inside a paragraph that Qt does render as rich text, so markup in a
    // server's answer appears literally. pre-wrap keeps the line breaks that UpdateRow joins with.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

bool IsStopped(const FamilySnapshot& snapshot) {
    return snapshot.state == FamilyState::Stopped;
}

}  // namespace

CProgressDlg::CProgressDlg(Session& session, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      session_(session),
      prompter_(prompter),
      list_(new QTreeWidget(this)),
      menu_(new QMenu(this)),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);

    list_->setColumnCount(kColumnCount);
    list_->setHeaderLabels({StringTable::Text(StringId::kActionColumn),
                            StringTable::Text(StringId::kNameColumn),
                            StringTable::Text(StringId::kStateColumn),
                            StringTable::Text(StringId::kProgressColumn),
                            StringTable::Text(StringId::kMailboxLocationColumn),
                            StringTable::Text(StringId::kLocalLocationColumn)});
    // Starting widths for the six columns. The two location columns are set to stretch below, so
    // their figures only hold until layout.
    const int widths[kColumnCount] = {40, 200, 40, 220, 250, 250};
    for (int column = 0; column < kColumnCount; ++column) list_->setColumnWidth(column, widths[column]);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(false);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setItemDelegate(new TransferRowDelegate(list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->header()->setSectionsClickable(false);
    // The two locations share what the fixed columns leave, so that both stay in sight.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(kMailboxColumn, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(kLocalColumn, QHeaderView::Stretch);

    // Binds each menu entry to a member slot. The QAction is returned so that UpdateActions can
    // enable or disable it.
    const auto action = [this](StringId text, void (CProgressDlg::*command)()) {
        QAction* made = menu_->addAction(StringTable::Text(text));
        connect(made, &QAction::triggered, this, command);
        return made;
    };
    start_ = action(StringId::kMenuStart, &CProgressDlg::StartSelected);
    pause_ = action(StringId::kMenuPause, &CProgressDlg::PauseSelected);
    startAll_ = action(StringId::kMenuStartAll, &CProgressDlg::StartAll);
    pauseAll_ = action(StringId::kMenuPauseAll, &CProgressDlg::PauseAll);
    menu_->addSeparator();
    delete_ = action(StringId::kMenuDelete, &CProgressDlg::DeleteSelected);
    clear_ = action(StringId::kMenuClearCompleted, &CProgressDlg::ClearCompleted);
    menu_->addSeparator();
    open_ = action(StringId::kMenuOpenItem, &CProgressDlg::OpenSelected);
    openFolder_ = action(StringId::kMenuOpenFolder, &CProgressDlg::OpenSelectedFolder);
    menu_->setDefaultAction(start_);

    connect(list_, &QTreeWidget::customContextMenuRequested, this, &CProgressDlg::ShowMenu);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CProgressDlg::UpdateActions);
    // Makes the clicked row current, then opens it only when the Open entry is enabled, so
    // double-click follows the same rules as the menu.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        list_->setCurrentItem(item);
        if (open_->isEnabled()) OpenSelected();
    });
    mailboxRefresh_.setSingleShot(true);
    mailboxRefresh_.setInterval(kMailboxRefreshDelayMs);
    // The single-shot timer is started only when idle, so every upload finished within one second
    // shares one signal. std::exchange hands over the batch and leaves the list empty for the next
    // one.
    connect(&mailboxRefresh_, &QTimer::timeout, this, [this] { emit mailboxChanged(std::exchange(uploadedFiles_, {})); });

    // The MIME database and the icon theme load on first use, which takes a while: here,
    // with the window, rather than when the first transfer shows up.
    const QMimeType folderType = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
    QIcon::fromTheme(folderType.iconName());

    // The listener runs on the job threads under the job manager's locks: it only posts.
    // A post still queued when this list is gone is dropped with it.
    bridge_ = std::make_unique<JobEventBridge>(session_.Jobs(), [this] {
        QMetaObject::invokeMethod(this, &CProgressDlg::Drain, Qt::QueuedConnection);
    });
    commands_ = std::make_unique<FamilyCommands>(
        session_.Jobs(), *bridge_, [&session](const std::vector<std::string>& parts) {
            // Only what the upload made in the account's working folder: a part may also
            // be the user's own file, sent as it is.
            const std::filesystem::path folder = session.LocalDrive().GetWorkingFolder();
            std::error_code error;
            for (const std::string& part : parts) {
                const std::filesystem::path path(part);
                // Compares the exact parent directory, so files in subfolders of the working
                // folder, and files elsewhere, are kept. Removal errors go into the error_code
                // rather than being thrown.
                if (!folder.empty() && path.parent_path() == folder) std::filesystem::remove(path, error);
            }
        });
    // With no rows and no selection yet, this disables every action.
    UpdateActions();
}

CProgressDlg::~CProgressDlg() {
    // commands_ was built over *bridge_, so it is released first.
    commands_.reset();
    bridge_.reset();
}

PasswordPrompt CProgressDlg::WatchPasswordPrompt(PasswordPrompt ask) {
    return declined_.Watch(std::move(ask));
}

void CProgressDlg::SetOpener(std::function<void(const QUrl&)> opener) {
    opener_ = std::move(opener);
}

// ---- events ----

void CProgressDlg::Drain() {
    // A prompt's own event loop may drain as well: both take from the one queue, in order.
    for (FamilySnapshot& snapshot : bridge_->Take()) pending_.push_back(std::move(snapshot));
    while (!pending_.empty()) {
        // Removed from the queue before Apply runs, so a nested Drain never applies it twice.
        const FamilySnapshot snapshot = std::move(pending_.front());
        pending_.pop_front();
        Apply(snapshot);
    }
}

void CProgressDlg::Apply(const FamilySnapshot& snapshot) {
    auto found = rows_.find(snapshot.id);
    // A Removed event for an unknown id is ignored. Otherwise the row's item is deleted, and any
    // standing clash answer for the family is dropped with it.
    if (snapshot.event == FamilyEvent::Removed) {
        if (found != rows_.end()) {
            delete found->second.item;
            rows_.erase(found);
            standing_.erase(snapshot.id);
            UpdateActions();
        }
        return;
    }
    Row& row = found != rows_.end() ? found->second : AddRow(snapshot);
    // A snapshot without a job carries no step, so the row keeps the step from its last job
    // report.
    const TransferStep step = snapshot.hasJob ? snapshot.step : row.last.step;
    row.last = snapshot;
    row.last.step = step;
    // Error reports do not feed the rate clock. The byte count comes from totalBytes when it is
    // known, and from the job size otherwise.
    if (snapshot.hasJob && snapshot.kind != ReportKind::Error) {
        const uint64_t bytes = snapshot.totalBytes.value_or(snapshot.jobSize);
        row.figures = row.clock.Observe(step, bytes, snapshot.atMs);
    }
    // A family that runs again before it has ended loses an earlier declined-password mark, so a
    // restart shows its fresh state.
    if (!snapshot.hasJob && snapshot.state == FamilyState::Running && !row.ended) {
        row.declined.reset();
    }
    if (!snapshot.hasJob && snapshot.download && !row.ended &&
        (snapshot.state == FamilyState::Completed || IsStopped(snapshot))) {
        // The download has ended: a declined password of its file is its failure.
        const std::optional<HRESULT> declined = declined_.Take(LastSegment(snapshot.sourcePath));
        if (snapshot.state == FamilyState::Completed) {
            row.declined = declined;
            row.ended = true;
            // A download's target exists only after completion, so only then is it checked for
            // being a folder.
            row.isFolder = QFileInfo(LocalPath(snapshot)).isDir();
        }
    }
    UpdateRow(row);
    // Job events are handled after the row is updated, so the prompts they post read the current
    // row.
    if (snapshot.hasJob) OnJobEvent(snapshot);
    UpdateActions();
}

CProgressDlg::Row& CProgressDlg::AddRow(const FamilySnapshot& snapshot) {
    // operator[] inserts a default Row; Apply calls AddRow only for ids not yet in rows_.
    Row& row = rows_[snapshot.id];
    row.last = snapshot;
    row.item = new QTreeWidgetItem(list_);
    row.item->setData(kActionColumn, Qt::UserRole, snapshot.id);
    row.item->setText(kActionColumn, snapshot.download ? QStringLiteral("D") : QStringLiteral("U"));
    row.item->setData(kActionColumn, TransferRowDelegate::kDownloadRole, snapshot.download);
    const QString local = LocalPath(snapshot);
    row.item->setText(kMailboxColumn, MailboxLocation(snapshot));
    row.item->setText(kLocalColumn, local);
    // A download starts as a file, because its target may not exist yet; Apply corrects isFolder
    // when it completes.
    row.isFolder = !snapshot.download && QFileInfo(local).isDir();
    const QMimeDatabase mimeTypes;
    const QMimeType type = row.isFolder ? mimeTypes.mimeTypeForName(QStringLiteral("inode/directory"))
                                        : mimeTypes.mimeTypeForFile(local, QMimeDatabase::MatchExtension);
    // Falls back from the type's own theme icon to its generic one, and then to the style's file
    // or folder icon.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) {
        icon = style()->standardIcon(row.isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    row.item->setIcon(kNameColumn, icon);
    return row;
}

void CProgressDlg::UpdateRow(Row& row) {
    const FamilySnapshot& last = row.last;
    QString name = QFileInfo(LocalPath(last)).fileName();
    // When the local path has no file name, for example because it ends in "/", the last segment
    // of the store path is used instead.
    if (name.isEmpty()) name = ToQString(LastSegment(last.download ? last.destinationPath : last.sourcePath));
    if (row.isFolder) name += QLatin1Char('/');
    row.item->setText(kNameColumn, name);

    const TransferStatus status = ShownStatus(row);
    row.item->setData(kStateColumn, TransferRowDelegate::kStatusRole, static_cast<int>(status));
    QString tip = StatusText(status);
    if (row.declined) {
        // kPasswordPromptMissing means the user declined the prompt; any other code is read as a
        // wrong archive password.
        tip += QLatin1Char('\n') + StringTable::Text(*row.declined == kPasswordPromptMissing
                                                         ? StringId::kPasswordDeclined
                                                         : StringId::kArchivePasswordWrong);
    } else if (status == TransferStatus::Error || status == TransferStatus::NetworkError) {
        tip += QLatin1Char('\n') + StringTable::Format(StringId::kFailureCode, {Hex(last.error)});
        if (!last.errorReason.empty()) tip += QLatin1Char('\n') + FromUtf8(last.errorReason);
    }
    row.item->setToolTip(kStateColumn, PlainToolTip(tip));

    // A declined download never completed, whatever the job manager says.
    const FamilyState state = row.declined ? FamilyState::Stopped : last.state;
    const std::string progress = transfer_status::ProgressText(state, last.totalBytes, last.bytesDone);
    // The raw progress text is stored for the delegate and for ProgressOf. The cell text built
    // below adds rate and time.
    row.item->setData(kProgressColumn, TransferRowDelegate::kProgressRole, QString::fromStdString(progress));
    row.item->setText(kProgressColumn, ProgressDisplay(row, progress));
}

QString CProgressDlg::ProgressDisplay(const Row& row, const std::string& progress) const {
    const FamilySnapshot& last = row.last;
    // The two sentinel values from ProgressText select fixed texts. Otherwise progress is the
    // number shown before '%'.
    if (progress == transfer_status::kCalculatingSize) return StringTable::Text(StringId::kCalculatingSize);
    if (progress == transfer_status::kDone) {
        const uint64_t seconds = RoundedSeconds(last.runTime);
        return StringTable::Text(StringId::kCompleted) + QStringLiteral("  ") +
               StringTable::Format(StringId::kTimeTaken, {QString::fromStdString(HumanDuration(seconds))});
    }
    if (progress.empty()) return {};
    QString text = QString::fromStdString(progress) + QLatin1Char('%');
    if (row.declined) {
        return text + QStringLiteral("  ") +
               StringTable::Text(*row.declined == kPasswordPromptMissing ? StringId::kPasswordDeclined
                                                                         : StringId::kArchivePasswordWrong);
    }
    // Only running families show step, rate and time left; every other state shows the percentage
    // alone.
    if (last.state != FamilyState::Running) return text;
    const StepClock::Figures& figures = row.figures;
    if (last.step.kind == StepKind::Packing || last.step.kind == StepKind::Unpacking) {
        text += QStringLiteral("  ") +
                StringTable::Text(last.step.kind == StepKind::Packing ? StringId::kStepPacking
                                                                      : StringId::kStepUnpacking);
        // share is a fraction, truncated to whole percent: 0.374 shows as 37%.
        if (figures.hasShare) text += QStringLiteral(" %1%").arg(static_cast<int>(last.step.share * 100.0));
    }
    // A negative figure means the clock has no estimate yet, so that part is left out.
    if (figures.bytesPerSecond >= 0.0) {
        text += QStringLiteral("  ") +
                QString::fromStdString(HumanSize(static_cast<uint64_t>(figures.bytesPerSecond))) +
                QStringLiteral("/s");
    }
    if (figures.secondsLeft >= 0) {
        text += QStringLiteral("  ") +
                StringTable::Format(StringId::kTimeLeft,
                                    {QString::fromStdString(HumanDuration(static_cast<uint64_t>(figures.secondsLeft)))});
    }
    return text;
}

void CProgressDlg::OnJobEvent(const FamilySnapshot& snapshot) {
    // A finished file upload joins the batch. A finished download announces its local parent
    // folder at once.
    if (snapshot.kind == ReportKind::JobFinished) {
        if (!snapshot.download) {
            if (!snapshot.jobIsFolder) uploadedFiles_.push_back(ToQString(snapshot.jobTargetPath));
            if (!mailboxRefresh_.isActive()) mailboxRefresh_.start();
        } else {
            emit localFolderChanged(ToQString(ParentPath(snapshot.jobTargetPath)));
        }
        return;
    }
    // Only error reports for files go on to questions or notices; folder jobs and other kinds of
    // report end here.
    if (snapshot.kind != ReportKind::Error || snapshot.jobIsFolder) return;
    // The questions and notices run event loops of their own: they wait for this event's
    // handling to end.
    QPointer<CProgressDlg> self(this);
    if (snapshot.result == E_FILE_EXISTS) {
        // A family with a standing to-all answer is answered at once, and only for itself, without
        // asking.
        const auto decided = standing_.find(snapshot.id);
        if (decided != standing_.end()) {
            commands_->AnswerClash(snapshot.id, static_cast<FamilyCommands::ClashAnswer>(decided->second),
                                   {snapshot.id});
            return;
        }
        // One question at a time; its answer starts every family a clash stopped, this one too.
        if (promptOpen_) return;
        promptOpen_ = true;
        // The snapshot is copied into the lambda, and the QPointer skips the question if the list
        // has been destroyed before it runs.
        QMetaObject::invokeMethod(this, [self, snapshot] {
            if (self) self->AskOverwrite(snapshot);
        }, Qt::QueuedConnection);
    } else if (snapshot.result == E_FILE_NOT_FOUND) {
        QMetaObject::invokeMethod(this, [self, snapshot] {
            if (self) self->NoticeMissing(snapshot);
        }, Qt::QueuedConnection);
    } else if (snapshot.result == kFileTooLarge) {
        QMetaObject::invokeMethod(this, [self, snapshot] {
            if (self) self->NoticeSizeLimit(snapshot);
        }, Qt::QueuedConnection);
    }
}

void CProgressDlg::AskOverwrite(const FamilySnapshot& snapshot) {
    // If the family was removed before the posted question ran, promptOpen_ is still cleared so
    // that later clashes can ask.
    if (!rows_.count(snapshot.id)) {
        promptOpen_ = false;
        return;
    }
    OverwriteQuestion question;
    question.fileName = ToQString(LastSegment(snapshot.jobTargetPath));
    const std::u16string folder = ParentPath(snapshot.jobTargetPath);
    question.folderInMailbox = !snapshot.download;
    question.newSize = snapshot.jobSize;
    question.newTime = snapshot.jobTime;
    // Existing size and time start as the new file's. If the existing file cannot be read, the
    // dialog shows the same figures on both sides.
    question.existingSize = snapshot.jobSize;
    question.existingTime = snapshot.jobTime;
    if (snapshot.download) {
        question.folder = LocalPathOf(folder);
        struct stat status {};
        const QByteArray path = LocalPathOf(snapshot.jobTargetPath).toUtf8();
        if (::stat(path.constData(), &status) == 0) {
            question.existingSize = static_cast<uint64_t>(status.st_size);
            question.existingTime = platform::FileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        }
    } else {
        question.folder = ToQString(folder);
        ItemInfo existing;
        if (session_.MailboxTree().GetItemInfo(snapshot.jobTargetPath, existing)) {
            question.existingSize = existing.size;
            question.existingTime = existing.modifiedTime;
        }
    }
    QPointer<CProgressDlg> self(this);
    const int choice = prompter_.Overwrite(window(), question);
    // The dialog ran its own event loop; if the list was destroyed meanwhile, no member may be
    // touched.
    if (!self) return;
    using Answer = FamilyCommands::ClashAnswer;
    // Any other dialog result, such as closing the dialog, is treated as Cancel.
    Answer answer = Answer::Cancel;
    switch (choice) {
        case DialogResult::kOverwrite: answer = Answer::Overwrite; break;
        case DialogResult::kOverwriteAll: answer = Answer::OverwriteAll; break;
        case DialogResult::kSkip: answer = Answer::Skip; break;
        case DialogResult::kSkipAll: answer = Answer::SkipAll; break;
        default: break;
    }
    const std::vector<int32_t> listed = AllIds();
    if (answer == Answer::OverwriteAll || answer == Answer::SkipAll) {
        // A to-all answer becomes standing for each family that is pending, running, or stopped on
        // a clash, so their later clashes are not asked about. Families added afterwards still
        // ask.
        for (const auto& [id, row] : rows_) {
            const FamilyState state = row.last.state;
            if (state == FamilyState::Pending || state == FamilyState::Running ||
                (state == FamilyState::Stopped && row.last.error == E_FILE_EXISTS)) {
                standing_[id] = static_cast<int32_t>(answer);
            }
        }
    }
    commands_->AnswerClash(snapshot.id, answer, listed);
    // Cleared only after the answer is sent, so the next clash can open a question.
    promptOpen_ = false;
}

void CProgressDlg::NoticeMissing(const FamilySnapshot& snapshot) {
    const QString text =
        snapshot.download
            ? StringTable::Format(StringId::kMissingInMailbox, {ToQString(snapshot.jobSourcePath)})
            : StringTable::Format(StringId::kMissingLocally, {LocalPathOf(snapshot.jobSourcePath)});
    Notice(text, StringTable::Text(StringId::kMissingTitle));
}

void CProgressDlg::NoticeSizeLimit(const FamilySnapshot& snapshot) {
    const QString path = snapshot.download ? ToQString(snapshot.jobSourcePath) : LocalPathOf(snapshot.jobSourcePath);
    const StringId text = snapshot.download ? StringId::kSizeLimitDownload : StringId::kSizeLimitUpload;
    Notice(StringTable::Format(text, {path, NoticeSize(snapshot.jobSize)}),
           StringTable::Text(StringId::kSizeLimitTitle));
}

void CProgressDlg::Notice(const QString& text, const QString& title) {
    prompter_.Notice(window(), text, title, kNoticeTimeoutMs);
}

// ---- commands ----

void CProgressDlg::StartSelected() {
    commands_->Start(SelectedIds());
}

void CProgressDlg::PauseSelected() {
    commands_->Pause(SelectedIds());
}

void CProgressDlg::StartAll() {
    commands_->Start(AllIds());
}

void CProgressDlg::PauseAll() {
    commands_->Pause(AllIds());
}

void CProgressDlg::DeleteSelected() {
    commands_->Delete(SelectedIds());
}

void CProgressDlg::ClearCompleted() {
    std::vector<int32_t> completed;
    // Judged by the job manager's state, not the shown status, so a completed download with a
    // declined password is cleared too.
    for (const auto& [id, row] : rows_) {
        if (row.last.state == FamilyState::Completed) completed.push_back(id);
    }
    commands_->ClearCompleted(std::move(completed));
}

void CProgressDlg::OpenSelected() {
    const std::vector<int32_t> ids = SelectedIds();
    const Row* row = ids.empty() ? nullptr : RowData(ids.front());
    // Only one completed download is opened. The shown status decides, so a download with a
    // declined password does not open.
    if (!row || !row->last.download || ShownStatus(*row) != TransferStatus::Completed) return;
    OpenLocal(LocalPath(row->last));
}

void CProgressDlg::OpenSelectedFolder() {
    const std::vector<int32_t> ids = SelectedIds();
    const Row* row = ids.empty() ? nullptr : RowData(ids.front());
    if (!row) return;
    // Opens the folder that holds the local path, whether the row is a file or a folder.
    const QString folder = QFileInfo(LocalPath(row->last)).absolutePath();
    if (QFileInfo(folder).isDir()) opener_(QUrl::fromLocalFile(folder));
}

void CProgressDlg::OpenLocal(const QString& path) {
    struct stat status {};
    const QByteArray native = path.toUtf8();
    // lstat does not follow links, so a symbolic link is neither a regular file nor a folder, and
    // only its folder is opened.
    if (path.isEmpty() || ::lstat(native.constData(), &status) != 0) return;
    // A downloaded file came from mail: a program, a script or a launcher among them is
    // shown in its folder, never started.
    const bool plainFile = S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0 &&
                           !path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
    if (S_ISDIR(status.st_mode) || plainFile) {
        opener_(QUrl::fromLocalFile(path));
        return;
    }
    opener_(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void CProgressDlg::AfterCommands(std::function<void()> done) {
    QPointer<CProgressDlg> self(this);
    commands_->After([self, done = std::move(done)] {
        // The callback from commands_ may come on another thread; invokeMethod brings done onto
        // this object's thread.
        QMetaObject::invokeMethod(self, [self, done] {
            // Events the commands caused are posted before this: show them first.
            if (self) self->Drain();
            done();
        }, Qt::QueuedConnection);
    });
}

void CProgressDlg::ShowMenu(const QPoint& at) {
    // Refreshed just before showing, so the entries match rows that changed since the last
    // selection change.
    UpdateActions();
    menu_->popup(list_->viewport()->mapToGlobal(at));
}

void CProgressDlg::UpdateActions() {
    bool selectedRunning = false;
    bool selectedStopped = false;
    bool anyStopped = false;
    bool anyActive = false;
    const std::vector<int32_t> selected = SelectedIds();
    for (const auto& [id, row] : rows_) {
        const FamilyState state = row.last.state;
        // Pending counts as active, so Pause and Pause all also apply to queued families.
        const bool active = state == FamilyState::Running || state == FamilyState::Pending;
        anyStopped = anyStopped || state == FamilyState::Stopped;
        anyActive = anyActive || active;
        if (std::find(selected.begin(), selected.end(), id) == selected.end()) continue;
        selectedRunning = selectedRunning || active;
        selectedStopped = selectedStopped || state == FamilyState::Stopped;
    }
    const Row* first = selected.empty() ? nullptr : RowData(selected.front());
    start_->setEnabled(selectedStopped);
    pause_->setEnabled(selectedRunning);
    startAll_->setEnabled(anyStopped);
    pauseAll_->setEnabled(anyActive);
    delete_->setEnabled(!selected.empty());
    // Enabled whenever any row exists, whether or not one is completed.
    clear_->setEnabled(!rows_.empty());
    // Open needs exactly one selected row. Open folder uses the first selected row even when
    // several are selected.
    open_->setEnabled(selected.size() == 1 && first && first->last.download &&
                      ShownStatus(*first) == TransferStatus::Completed);
    openFolder_->setEnabled(first != nullptr);
}

// ---- reading rows ----

std::vector<int32_t> CProgressDlg::SelectedIds() const {
    std::vector<int32_t> ids;
    // Top to bottom, as the rows stand.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // Reads the family id that AddRow stored under Qt::UserRole.
        if (item->isSelected()) ids.push_back(item->data(kActionColumn, Qt::UserRole).toInt());
    }
    return ids;
}

std::vector<int32_t> CProgressDlg::AllIds() const {
    std::vector<int32_t> ids;
    for (const auto& entry : rows_) ids.push_back(entry.first);
    return ids;
}

const CProgressDlg::Row* CProgressDlg::RowData(int32_t familyId) const {
    const auto found = rows_.find(familyId);
    return found == rows_.end() ? nullptr : &found->second;
}

QTreeWidgetItem* CProgressDlg::RowOf(int32_t familyId) const {
    const Row* row = RowData(familyId);
    return row ? row->item : nullptr;
}

TransferStatus CProgressDlg::StatusOf(int32_t familyId) const {
    const Row* row = RowData(familyId);
    return row ? ShownStatus(*row) : TransferStatus::None;
}

QString CProgressDlg::ProgressOf(int32_t familyId) const {
    const Row* row = RowData(familyId);
    // Returns the raw text stored for the delegate, not the cell text with rate and time.
    return row ? row->item->data(kProgressColumn, TransferRowDelegate::kProgressRole).toString() : QString();
}

TransferStatus CProgressDlg::ShownStatus(const Row& row) const {
    if (row.declined) return TransferStatus::Error;
    // A declined password overrides whatever state and error the job manager reported.
    return transfer_status::Of(row.last.state, row.last.error);
}

QString CProgressDlg::LocalPathOf(const std::u16string& storePath) const {
    // Store paths become local file paths through the local drive's mapping.
    return ToQString(session_.LocalDrive().MapStorePath(storePath));
}

QString CProgressDlg::LocalPath(const FamilySnapshot& snapshot) const {
    return LocalPathOf(snapshot.download ? snapshot.destinationPath : snapshot.sourcePath);
}

QString CProgressDlg::MailboxLocation(const FamilySnapshot& snapshot) const {
    // The mailbox tree keeps the account's files under a folder named after it.
    const std::u16string& path = snapshot.download ? snapshot.sourcePath : snapshot.destinationPath;
    const std::u16string account = session_.AccountFolderPath();
    const QString user = FromUtf8(session_.Account().userName);
    // A path under the account's folder shows as user plus the rest: "/u@x/docs/a.txt" gives
    // "u@x/docs/a.txt". Any other path is appended to the user name as it stands.
    if (path.starts_with(account)) return user + QLatin1Char('/') + ToQString(path.substr(account.size()));
    return user + ToQString(path);
}

}  // namespace harbolinth
