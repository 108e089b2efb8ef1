/*
 * Runs against the TreeStore and builds what the window thread only has to show. List finds the
 * folder and, when asked, relists it from the remote through the tree. It then loads its items and
 * returns the counts, the folder's info and the entries of the path box. Read turns a range of
 * children into MailboxRows through FromInfo, which makes the name plain and prepares the size,
 * type and time texts. NotYetListed reports which awaited files of a folder the tree still lacks
 * or holds incomplete.
 */
#include "app/netdrive/MailboxRowReader.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>

#include "app/dialogs/StringTable.h"
#include "app/netdrive/MailText.h"
#include "platform/Clock.h"
#include "store/TreeStore.h"

namespace harbolinth {

namespace {

bool IsRootPath(const std::u16string& path) {
    // Both the empty path and "/" count as the root.
    return path.empty() || path == u"/";
}

// The folders from the root's child at `top` down to `path`, one level deeper each.
void AddChain(TreeStore& tree, const std::u16string& top, const std::u16string& path,
              std::vector<MailboxRowReader::PathEntry>& entries) {
    // Each loop adds one folder and steps down to the next '/'. With top "/a/" and path "/a/b/c/",
    // it adds "/a/" at indent 1, "/a/b/" at indent 2 and "/a/b/c/" at indent 3. A folder the tree
    // does not know is skipped, but the indent still grows.
    std::u16string at = top;
    int indent = 1;
    for (;;) {
        ContainerInfo info;
        if (tree.GetContainerInfo(at, info)) {
            entries.push_back({MailText::Plain(info.name), info.path, indent, false});
        }
        if (at.size() >= path.size()) return;
        const size_t next = path.find(u'/', at.size());
        if (next == std::u16string::npos) return;
        at = path.substr(0, next + 1);
        ++indent;
    }
}

void BuildPathBox(TreeStore& tree, MailboxRowReader::Listing& listing) {
    const ContainerInfo root = tree.GetRootInfo();
    listing.pathBox.push_back({StringTable::Text(StringId::kMySpace), u"/", 0, true});
    listing.selectedEntry = 0;
    // When the root has not been listed, the box holds only the root entry, and that entry stays
    // selected.
    if (!tree.IsListed(root.path)) return;
    const TreeStore::ChildCounts counts = tree.GetChildCounts(root, false);
    const std::u16string& current = listing.container.path;
    for (int32_t i = 0; i < counts.containers; ++i) {
        TreeStore::ChildInfo child = tree.GetChildInfo(root, i, false, false);
        if (Failed(child.result) || !child.info) continue;
        const auto& folder = static_cast<const ContainerInfo&>(*child.info);
        // rfind(x, 0) == 0 is a starts-with test. The top-level folder containing the current path
        // expands into the chain down to it, and the chain's last entry becomes the selection.
        // Every other top-level folder gets one entry at indent 1.
        if (!IsRootPath(current) && current.rfind(folder.path, 0) == 0) {
            AddChain(tree, folder.path, current, listing.pathBox);
            listing.selectedEntry = static_cast<int>(listing.pathBox.size()) - 1;
        } else {
            listing.pathBox.push_back({MailText::Plain(folder.name), folder.path, 1, false});
        }
    }
}

}  // namespace

MailboxRowReader::Listing MailboxRowReader::List(TreeStore& tree, const std::u16string& path,
                                                 bool relist) {
    Listing listing;
    ContainerInfo folder;
    // An unknown path fails with E_UNEXPECTED before any remote call.
    if (!tree.GetContainerInfo(path, folder)) {
        listing.result = E_UNEXPECTED;
        return listing;
    }
    if (relist && !IsRootPath(path)) {
        // Straight to the drive and then into the tree, which replaces the folder's
        // listing only when this one succeeded.
        TreeStore::Out call;
        HRESULT listed = tree.Remote().ListSubContainersAndItemCount(folder, call);
        // The finishing call runs only when the remote call succeeded and left something to
        // finish. A failure of either ends the listing with that result and no counts.
        if (Succeeded(listed) && call) listed = tree.EndListSubContainersAndItemCount(folder, std::move(call));
        if (Failed(listed)) {
            listing.result = listed;
            return listing;
        }
    }
    const TreeStore::ChildCounts counts = tree.GetChildCounts(folder, false);
    if (Failed(counts.result)) {
        listing.result = counts.result;
        return listing;
    }
    // The folder's items are loaded into the tree before any row is read by index; a failure ends
    // the listing.
    const HRESULT loaded = tree.LoadAndSortItems(folder, counts.items, false);
    if (Failed(loaded)) {
        listing.result = loaded;
        return listing;
    }
    // The folder's info is read again, so the listing carries it as it stands after the relist and
    // the load.
    tree.GetContainerInfo(path, folder);
    // The empty path stands for the root as a fresh pane holds it: it keeps its own info.
    if (!path.empty()) listing.container = folder;
    listing.containers = counts.containers;
    listing.items = counts.items;
    BuildPathBox(tree, listing);
    return listing;
}

std::vector<std::u16string> MailboxRowReader::NotYetListed(TreeStore& tree, const ContainerInfo& folder,
                                                           const std::vector<std::u16string>& files) {
    std::vector<std::u16string> missing;
    for (const std::u16string& file : files) {
        // Only direct children count: longer than the folder path, starting with it, with no '/'
        // after it. For folder "/a/", "/a/x.txt" is checked while "/a/b/x.txt" and "/c/x" are
        // skipped.
        const bool inFolder = file.size() > folder.path.size() && file.starts_with(folder.path) &&
                              file.find(u'/', folder.path.size()) == std::u16string::npos;
        if (!inFolder) continue;
        ItemInfo item;
        // A file is missing while the tree does not know it or still marks it incomplete.
        if (!tree.GetItemInfo(file, item) || item.incomplete) missing.push_back(file);
    }
    return missing;
}

std::vector<MailboxRow> MailboxRowReader::Read(TreeStore& tree, const ContainerInfo& folder,
                                               int32_t first, int32_t count) {
    std::vector<MailboxRow> rows;
    rows.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = first; i < first + count; ++i) {
        const TreeStore::ChildInfo child = tree.GetChildInfo(folder, i, false, false);
        // A child that fails to read becomes the default row (not readable), so the result always
        // has count rows.
        rows.push_back(FromInfo(Failed(child.result) ? nullptr : child.info.get()));
    }
    return rows;
}

MailboxRow MailboxRowReader::FromInfo(const ObjectInfo* info) {
    MailboxRow row;
    if (!info) return row;
    row.readable = true;
    if (info->Kind() == ObjectKind::Container) {
        const auto& folder = static_cast<const ContainerInfo&>(*info);
        row.kind = MailboxRow::kFolder;
        row.name = MailText::Plain(folder.name);
        row.path = folder.path;
        row.typeText = StringTable::Text(StringId::kFolderType);
        // Folders carry no time of their own, and TimeText(0) shows the current time.
        row.timeText = TimeText(0);
        return row;
    }
    const auto& item = static_cast<const ItemInfo&>(*info);
    row.kind = MailboxRow::kFile;
    row.name = MailText::Plain(item.name);
    row.path = item.path;
    row.remoteKey = item.remoteKey;
    row.size = item.size;
    row.modifiedTime = item.modifiedTime;
    // Both encrypted values 1 and 2 get the padlock; any other value does not.
    row.encrypted = item.encrypted == 1 || item.encrypted == 2;
    row.valid = !item.incomplete;
    if (item.foreignSender) row.sender = MailText::Plain(item.sender);
    row.sizeText = SizeText(item.size);
    row.typeText = TypeText(row.name);
    row.timeText = TimeText(item.modifiedTime);
    return row;
}

QString MailboxRowReader::SizeText(uint64_t bytes) {
    const QLocale locale;
    // Sizes under 1024 show in bytes; larger ones show in KB rounded up, so 1024 gives 1 KB and
    // 1025 gives 2 KB.
    if (bytes < 1024) return locale.toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" 字节");
    return locale.toString(static_cast<qulonglong>((bytes + 1023) / 1024)) + QStringLiteral(" KB");
}

QString MailboxRowReader::TimeText(uint64_t fileTime) {
    QDateTime time = QDateTime::currentDateTime();
    // The time counts 100-ns ticks. Subtracting the Unix epoch offset and dividing by 10000 gives
    // milliseconds since 1970. A value at or before that offset leaves the current time.
    if (fileTime > platform::kFileTimeUnixEpoch) {
        const qint64 ms = static_cast<qint64>((fileTime - platform::kFileTimeUnixEpoch) / 10000);
        time = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    }
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString MailboxRowReader::TypeText(const QString& name) {
    static const QMimeDatabase database;
    // One shared database matches by the name's extension only; no file content is read.
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // An unknown or uncommented extension falls back to the name followed by the type suffix text.
    if (!type.isValid() || type.isDefault() || type.comment().isEmpty()) {
        return name + StringTable::Text(StringId::kFileTypeSuffix);
    }
    return type.comment();
}

}  // namespace harbolinth
