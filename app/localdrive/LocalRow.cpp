/*
 * Turns tree objects into LocalRow copies and formats the size and time cells. MakeLocalRow reads
 * either the container fields or the item fields, depending on Kind. It then keeps the object
 * itself in a shared pointer, so a row can be copied freely.
 */
#include "app/localdrive/LocalRow.h"

#include <QDateTime>

#include "app/dialogs/StringTable.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"

namespace harbolinth {

namespace {

// Inserts a comma every three digits from the right: "1234567" gets one before index 4 and then
// before index 1, giving "1,234,567".
QString Grouped(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
    return digits;
}

}  // namespace

LocalRow MakeLocalRow(std::unique_ptr<ObjectInfo> info) {
    LocalRow row;
    // A null info leaves the default kFolder row with an empty name and no info, which IsReadable
    // reports as unreadable.
    if (!info) return row;
    if (info->Kind() == ObjectKind::Container) {
        const auto& folder = static_cast<const ContainerInfo&>(*info);
        row.kind = folder.containerKind == kContainerKindComputer ? LocalRow::kComputer
                                                                  : LocalRow::kFolder;
        row.name = QString::fromStdU16String(folder.name);
        row.containerKind = folder.containerKind;
        row.path = folder.path;
    } else {
        const auto& file = static_cast<const ItemInfo&>(*info);
        row.kind = LocalRow::kFile;
        row.name = QString::fromStdU16String(file.name);
        row.size = file.size;
        row.encrypted = file.encrypted == 1;
        row.timeText = ListTimeText(file.modifiedTime);
        row.valid = !file.incomplete;
        row.path = file.path;
    }
    // Moved last, after every field has been read through info.
    row.info = std::shared_ptr<const ObjectInfo>(std::move(info));
    return row;
}

LocalRow ParentRow() {
    LocalRow row;
    row.kind = LocalRow::kParent;
    row.name = QStringLiteral("..");
    return row;
}

QString ListSizeText(uint64_t bytes) {
    // Below 1024 the exact count is shown, e.g. 1023 gives "1,023"; above it, 1025 bytes gives
    // (1025 + 1023) / 1024 = 2.
    if (bytes < 1024) return StringTable::Format(StringId::kSizeBytes, {Grouped(bytes)});
    // Kilobytes rounded up, as file managers show them: 1 byte over is a whole KB more.
    return StringTable::Format(StringId::kSizeKilobytes, {Grouped((bytes + 1023) / 1024)});
}

QString ListTimeText(uint64_t fileTime) {
    const timespec unix = platform::UnixFromFileTime(fileTime);
    QDateTime time = QDateTime::fromSecsSinceEpoch(unix.tv_sec);
    // A time outside QDateTime's range shows as the current time rather than as an empty cell.
    if (!time.isValid()) time = QDateTime::currentDateTime();
    time = time.toLocalTime();
    const QDate date = time.date();
    const QTime clock = time.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", date.year(), date.month(), date.day(),
                             clock.hour(), clock.minute());
}

}  // namespace harbolinth
