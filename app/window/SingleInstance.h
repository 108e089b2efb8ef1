#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace harbolinth {

// One running window program per user. The first start listens on a local socket in the
// user's own runtime folder; a second start finds it, asks the first to show its window
// and gives up. A socket left behind by a run that crashed answers nobody, so it is
// removed and taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path: $XDG_RUNTIME_DIR/harbolinth/instance, else the program's data
    // folder (both belong to the user alone).
    static QString SocketPath();

    // True when this process is now the one instance; false when another runs (it has been
    // asked to show its window) or the socket cannot be made.
    bool Claim();

signals:
    // Another start asked for the window.
    void showRequested();

private:
    void Accept();

    QLocalServer* server_ = nullptr;
};

}  // namespace harbolinth
