#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace harbolinth {

// One row of the mailbox pane as it is drawn: read from the mailbox tree on the worker,
// texts ready, so the window thread only shows it.
struct MailboxRow {
    enum Kind : int { kParent = 1, kFolder = 2, kFile = 3 };

    int kind = kFolder;
    bool readable = false;  // false: the child could not be read (drawn as a nameless folder)
    QString name;           // plain text, as mail may have given it
    QString sizeText;
    QString typeText;
    QString timeText;
    QString sender;          // the file's sender when it is not the account itself
    bool encrypted = false;
    bool valid = true;       // false: not all parts are in the mailbox (drawn grey)
    uint64_t size = 0;
    uint64_t modifiedTime = 0;
    std::u16string path;     // store path
    std::string remoteKey;   // the mailbox's own key of the file (its first mail's UIDL)
};

// A row the user chose, as the commands find it again on the worker: by its child index,
// checked against its path and key when the row had been read.
struct MailboxRowRef {
    int32_t childIndex = -1;
    std::u16string path;
    std::string remoteKey;
};

}  // namespace harbolinth
