/*
 * Builds and parses the payloads of drags out of the mailbox pane. Make writes one UTF-8 mailbox
 * path per line under kMimeType. AddRows adds a second format to the same QMimeData: the folder
 * path, then child indexes. Read and ReadRows turn each format back into values. LocalFiles takes
 * only the file URLs of a drop from a file manager and turns them into UTF-8 paths.
 */
#include "app/netdrive/MailboxDragData.h"

#include <QMimeData>
#include <QUrl>

namespace harbolinth {

std::unique_ptr<QMimeData> MailboxDragData::Make(const std::vector<std::u16string>& mailboxPaths) {
    QByteArray lines;
    for (const std::u16string& path : mailboxPaths) {
        // A path never holds a line break (names with one are not stored), so one line
        // each is unambiguous.
        lines += QString::fromStdU16String(path).toUtf8();
        lines += '\n';
    }
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kMimeType), lines);
    return data;
}

// The first line is the folder path and each later line one decimal child index, each ending in
// '\n'; folder "/a/" with indexes 3 and 70 gives "/a/\n3\n70\n".
void MailboxDragData::AddRows(QMimeData& data, const Rows& rows) {
    QByteArray lines = QString::fromStdU16String(rows.folderPath).toUtf8() + '\n';
    for (const int32_t index : rows.childIndexes) lines += QByteArray::number(index) + '\n';
    data.setData(QString::fromLatin1(kRowsMimeType), lines);
}

std::optional<MailboxDragData::Rows> MailboxDragData::ReadRows(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    // An empty first line means there is no folder, so nothing is returned. The trailing '\n'
    // leaves a last empty element, which the loop skips.
    if (lines.isEmpty() || lines.front().isEmpty()) return std::nullopt;
    Rows rows;
    rows.folderPath = QString::fromUtf8(lines.front()).toStdU16String();
    for (qsizetype at = 1; at < lines.size(); ++at) {
        if (lines[at].isEmpty()) continue;
        bool number = false;
        const int index = lines[at].toInt(&number);
        // A line that is not a number, or is negative, rejects the whole payload rather than
        // dropping that one row.
        if (!number || index < 0) return std::nullopt;
        rows.childIndexes.push_back(index);
    }
    return rows;
}

std::vector<std::u16string> MailboxDragData::Read(const QMimeData& data) {
    std::vector<std::u16string> paths;
    const QString type = QString::fromLatin1(kMimeType);
    if (!data.hasFormat(type)) return paths;
    for (const QByteArray& line : data.data(type).split('\n')) {
        // A line may end in CRLF, so a trailing '\r' is chopped before the empty-line test.
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (!trimmed.isEmpty()) paths.push_back(QString::fromUtf8(trimmed).toStdU16String());
    }
    return paths;
}

std::vector<std::string> MailboxDragData::LocalFiles(const QMimeData& data) {
    std::vector<std::string> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
        if (!path.isEmpty()) files.push_back(path.toStdString());
    }
    return files;
}

}  // namespace harbolinth
