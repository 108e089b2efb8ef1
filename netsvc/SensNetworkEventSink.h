#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "netsvc/NetworkEventSource.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The network monitor of a main window: while subscribed it logs every connection gained or
// lost ("SENS Event: NAME connected" / "... disconnected", "NULL" for a connection without a
// name) and signals networkConnected when one is gained. The program takes no other action
// on these: retries of transfers are the job manager's own.
class SensNetworkEventSink : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kSubscriptionName = "Harbolinth Uploader Network Event Monitor";

    explicit SensNetworkEventSink(QObject* parent = nullptr);
    ~SensNetworkEventSink() override;

    // source: where the events come from; null for Qt's network information. Subscribing
    // again while subscribed does nothing and returns 0. Without a source (this system
    // offers Qt no backend) one line says so and the result is E_NOTIMPL; the program then
    // runs without connectivity notifications.
    HRESULT Subscribe(NetworkEventSource* source = nullptr);
    // Stops the notifications; 0 also when not subscribed.
    HRESULT Unsubscribe();
    bool IsSubscribed() const { return subscribed_; }

    void ConnectionMade(const QString& name);
    void ConnectionLost(const QString& name);

signals:
    void networkConnected();

private:
    void Attach(NetworkEventSource* source);

    bool subscribed_ = false;
    bool reportedNoBackend_ = false;
    std::unique_ptr<NetworkEventSource> ownSource_;
    QPointer<NetworkEventSource> source_;
};

}  // namespace harbolinth
