#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/netdrive/MailboxRow.h"
#include "store/ContainerInfo.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class ObjectInfo;
class TreeStore;

// What the pane shows of the mailbox tree, read on the worker (never on the window
// thread: the tree holds its lock while the mailbox is listed).
class MailboxRowReader {
public:
    // One entry of the path box.
    struct PathEntry {
        QString name;
        std::u16string path;
        int indent = 0;
        bool root = false;
    };

    // A folder as the pane shows it after a listing.
    struct Listing {
        HRESULT result = S_OK;
        ContainerInfo container;
        int32_t containers = 0;
        int32_t items = 0;
        std::vector<PathEntry> pathBox;
        int selectedEntry = 0;
    };

    // Lists the folder at path ("" and "/" are the root) and loads its items in the tree's
    // order. With relist the mailbox is asked again; the tree keeps its earlier listing
    // when that fails, so the pane can keep showing it.
    static Listing List(TreeStore& tree, const std::u16string& path, bool relist);

    // Of the files (mailbox paths) the ones directly in folder that the tree does not yet
    // hold complete: mail sent a moment ago may not have reached the mailbox.
    static std::vector<std::u16string> NotYetListed(TreeStore& tree, const ContainerInfo& folder,
                                                    const std::vector<std::u16string>& files);

    // Rows for the children first ... first+count-1 (child indices: folders, then files).
    static std::vector<MailboxRow> Read(TreeStore& tree, const ContainerInfo& folder,
                                        int32_t first, int32_t count);
    static MailboxRow FromInfo(const ObjectInfo* info);

    // Below 1024 bytes in bytes, from there in kilobytes rounded up, grouped by thousands.
    static QString SizeText(uint64_t bytes);
    // Local time, "yyyy-MM-dd HH:mm"; the current time for 0.
    static QString TimeText(uint64_t fileTime);
    // The type name the desktop knows for the name, else the name followed by " 文件".
    static QString TypeText(const QString& name);
};

}  // namespace harbolinth
