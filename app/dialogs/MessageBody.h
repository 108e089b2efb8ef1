#pragma once

#include <QString>
#include <QStyle>

class QBoxLayout;
class QWidget;

namespace harbolinth {

// The body the three message boxes share: an icon beside the text. The text is plain
// (it may carry file names taken from mail) and wraps.
class MessageBody {
public:
    static void Add(QBoxLayout* layout, QWidget* owner, QStyle::StandardPixmap icon,
                    const QString& text);
};

}  // namespace harbolinth
