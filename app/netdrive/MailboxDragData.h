#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace harbolinth {

// What a drag out of the mailbox pane carries: one mailbox path per line, UTF-8, under a
// type of this program's own, which only the local pane accepts (its drop downloads them).
class MailboxDragData {
public:
    static constexpr const char* kMimeType = "application/x-harbolinth-uri-list";

    // A selection larger than what the pane has read (select all in a big folder) travels
    // as the rows of the folder on show instead: the folder's path on the first line, then
    // one child index per line. The pane the drag came from turns them into items again.
    static constexpr const char* kRowsMimeType = "application/x-harbolinth-mailbox-rows";
    struct Rows {
        std::u16string folderPath;
        std::vector<int32_t> childIndexes;
    };

    static std::unique_ptr<QMimeData> Make(const std::vector<std::u16string>& mailboxPaths);
    static void AddRows(QMimeData& data, const Rows& rows);
    // The paths a drop carries; empty when it carries none of this type.
    static std::vector<std::u16string> Read(const QMimeData& data);
    // The rows of kRowsMimeType's bytes; nothing when they are not well-formed.
    static std::optional<Rows> ReadRows(const QByteArray& bytes);

    // The local files of a drop from a file manager (text/uri-list, file URLs only), as
    // UTF-8 file-system paths.
    static std::vector<std::string> LocalFiles(const QMimeData& data);
};

}  // namespace harbolinth
