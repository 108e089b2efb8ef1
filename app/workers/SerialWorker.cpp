#include "app/workers/SerialWorker.h"

#include <QCoreApplication>

#include <utility>

namespace harbolinth {

void SerialWorker::PostBack(const QPointer<QObject>& receiver,
                            std::function<void()> onWindowThread) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // Posted to the application, which outlives every window: the receiver is looked at
    // only on the window thread, where it could be deleted.
    QMetaObject::invokeMethod(
        application,
        [receiver, onWindowThread = std::move(onWindowThread)] {
            if (receiver) onWindowThread();
        },
        Qt::QueuedConnection);
}

}  // namespace harbolinth
