/*
 * Turns a byte count into the short size text of the file lists.
 */
#include "app/dialogs/SizeText.h"

#include <array>

namespace harbolinth {

QString SizeText::Format(uint64_t bytes) {
    // Below 1024 the exact count is shown, e.g. 1000 gives "1000 字节".
    if (bytes < 1024) return QStringLiteral("%1 字节").arg(bytes);
    constexpr std::array kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 999.5 and up would print as "1000": that is the next unit's 0.98.
    while (value >= 999.5 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // The cutoffs sit where rounding would add a digit: 1536 bytes gives 1.5, printed "1.50 KB";
    // 12.34 prints "12.3"; 512 prints "512".
    const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(kUnits[unit]));
}

}  // namespace harbolinth
