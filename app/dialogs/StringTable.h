#pragma once

#include <QString>
#include <QVariant>
#include <initializer_list>

#include "app/dialogs/StringId.h"

namespace harbolinth {

// The one place that holds the window program's Chinese texts. Texts with placeholders keep
// their printf form ("%s", "%d", "%04d"), so Format fills them the way the texts were written.
class StringTable {
public:
    static QString Text(StringId id);

    // Fills the placeholders of Text(id) in order: "%s" takes an argument as text; "%d",
    // "%5d", "%04d" take it as an integer (width and zero padding as printf has them); "%%"
    // is one "%". Missing arguments leave their placeholder empty; extra ones are ignored.
    static QString Format(StringId id, std::initializer_list<QVariant> arguments);
    static QString FormatText(const QString& format, std::initializer_list<QVariant> arguments);

    // A text cut to its first maxLength characters followed by "..." when it is longer (the
    // folders of the overwrite question, the paths of the duplicate notice).
    static QString Shortened(const QString& text, int maxLength);
};

}  // namespace harbolinth
