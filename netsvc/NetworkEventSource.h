#pragma once

#include <QObject>
#include <QString>

namespace harbolinth {

// Where notifications of network connections gained and lost come from. name is the
// connection's name, empty when the system gives none.
class NetworkEventSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void connectionMade(const QString& name);
    void connectionLost(const QString& name);
};

}  // namespace harbolinth
