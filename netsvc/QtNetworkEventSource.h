#pragma once

#include <QNetworkInformation>
#include <memory>

#include "netsvc/NetworkEventSource.h"

namespace harbolinth {

// Connections gained and lost as Qt's network information reports them (NetworkManager on
// Linux desktops). A connection is named after its medium ("Ethernet", "WiFi"), or not at
// all when Qt does not know it.
class QtNetworkEventSource : public NetworkEventSource {
    Q_OBJECT

public:
    // Null when this system offers Qt no backend that reports reachability.
    static std::unique_ptr<QtNetworkEventSource> Create();

private:
    explicit QtNetworkEventSource(QNetworkInformation* information);
    void OnReachability(QNetworkInformation::Reachability now);
    QString MediumName() const;

    QNetworkInformation* information_;
    bool connected_;
};

}  // namespace harbolinth
