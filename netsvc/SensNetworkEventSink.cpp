/*
 * Connects a NetworkEventSource to the sink's logging slots. When the caller gives no source, the
 * sink creates Qt's own source and owns it. Subscribe and Unsubscribe toggle subscribed_, and the
 * destructor unsubscribes, so no connection outlives the sink.
 */
#include "netsvc/SensNetworkEventSink.h"

#include "infra/log/LogMgr.h"
#include "netsvc/QtNetworkEventSource.h"

namespace harbolinth {

namespace {

QByteArray NameForLog(const QString& name) {
    return name.isEmpty() ? QByteArray("NULL") : name.toUtf8();
}

}  // namespace

SensNetworkEventSink::SensNetworkEventSink(QObject* parent) : QObject(parent) {}

SensNetworkEventSink::~SensNetworkEventSink() { Unsubscribe(); }

HRESULT SensNetworkEventSink::Subscribe(NetworkEventSource* source) {
    // A sink that is already subscribed ignores the new source, including a different one.
    if (subscribed_) return S_OK;
    if (source == nullptr) {
        ownSource_ = QtNetworkEventSource::Create();
        source = ownSource_.get();
    }
    if (source == nullptr) {
        // Logged once per sink, however often Subscribe fails.
        if (!reportedNoBackend_) {
            reportedNoBackend_ = true;
            LogInfo(LogMgr::Instance(), "",
                    "%s: no network information backend on this system; connections gained "
                    "and lost are not reported",
                    kSubscriptionName);
        }
        return E_NOTIMPL;
    }
    Attach(source);
    subscribed_ = true;
    return S_OK;
}

void SensNetworkEventSink::Attach(NetworkEventSource* source) {
    source_ = source;
    connect(source, &NetworkEventSource::connectionMade, this,
            &SensNetworkEventSink::ConnectionMade);
    connect(source, &NetworkEventSource::connectionLost, this,
            &SensNetworkEventSink::ConnectionLost);
}

HRESULT SensNetworkEventSink::Unsubscribe() {
    if (!subscribed_) return S_OK;
    // source_ is a QPointer, so a caller's source destroyed meanwhile is skipped. Only this sink's
    // connections are removed, and this happens before an owned source is destroyed.
    if (source_) source_->disconnect(this);
    source_ = nullptr;
    ownSource_.reset();
    subscribed_ = false;
    return S_OK;
}

void SensNetworkEventSink::ConnectionMade(const QString& name) {
    LogDebug(LogMgr::Instance(), "", "SENS Event: %s connected", NameForLog(name).constData());
    emit networkConnected();
}

void SensNetworkEventSink::ConnectionLost(const QString& name) {
    // Only logged: unlike ConnectionMade, no signal follows a lost connection.
    LogDebug(LogMgr::Instance(), "", "SENS Event: %s disconnected", NameForLog(name).constData());
}

}  // namespace harbolinth
