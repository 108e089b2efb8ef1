/*
 * Turns Qt's reachability reports into connectionMade and connectionLost signals, emitted only
 * when the state crosses between connected and not connected. Create loads a backend that reports
 * reachability. The constructor records the state at that moment, and OnReachability compares each
 * later report with the stored state.
 */
#include "netsvc/QtNetworkEventSource.h"

namespace harbolinth {

namespace {

bool IsConnected(QNetworkInformation::Reachability reachability) {
    // Local, Site and Online reachability all count as connected; Disconnected and Unknown do not.
    return reachability == QNetworkInformation::Reachability::Local ||
           reachability == QNetworkInformation::Reachability::Site ||
           reachability == QNetworkInformation::Reachability::Online;
}

}  // namespace

std::unique_ptr<QtNetworkEventSource> QtNetworkEventSource::Create() {
    // A backend already loaded elsewhere is reused, but it is still checked below for reachability
    // support.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return nullptr;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    if (information == nullptr ||
        !information->supports(QNetworkInformation::Feature::Reachability)) {
        return nullptr;
    }
    return std::unique_ptr<QtNetworkEventSource>(new QtNetworkEventSource(information));
}

QtNetworkEventSource::QtNetworkEventSource(QNetworkInformation* information)
    : information_(information), connected_(IsConnected(information->reachability())) {
    connect(information_, &QNetworkInformation::reachabilityChanged, this,
            &QtNetworkEventSource::OnReachability);
}

void QtNetworkEventSource::OnReachability(QNetworkInformation::Reachability now) {
    const bool connected = IsConnected(now);
    // Moving from Local to Online, for example, emits nothing because both count as connected.
    if (connected == connected_) return;
    connected_ = connected;
    if (connected) {
        emit connectionMade(MediumName());
    } else {
        emit connectionLost(MediumName());
    }
}

QString QtNetworkEventSource::MediumName() const {
    // Read when the signal is emitted, so the name is the medium current at that moment; other
    // media give an empty name.
    switch (information_->transportMedium()) {
        case QNetworkInformation::TransportMedium::Ethernet: return "Ethernet";
        case QNetworkInformation::TransportMedium::Cellular: return "Cellular";
        case QNetworkInformation::TransportMedium::WiFi: return "WiFi";
        case QNetworkInformation::TransportMedium::Bluetooth: return "Bluetooth";
        default: return {};
    }
}

}  // namespace harbolinth
