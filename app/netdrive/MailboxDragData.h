#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

class QMimeData;

namespace harbolinth {

// What a drag out of the mailbox pane carries: one mailbox path per line, UTF-8, under a
// type of this program's own, which only the local pane accepts (its drop downloads them).
class MailboxDragData {
public:
    static constexpr const char* kMimeType = "application/x-harbolinth-uri-list";

    static std::unique_ptr<QMimeData> Make(const std::vector<std::u16string>& mailboxPaths);
    // The paths a drop carries; empty when it carries none of this type.
    static std::vector<std::u16string> Read(const QMimeData& data);

    // The local files of a drop from a file manager (text/uri-list, file URLs only), as
    // UTF-8 file-system paths.
    static std::vector<std::string> LocalFiles(const QMimeData& data);
};

}  // namespace harbolinth
