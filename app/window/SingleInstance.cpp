#include "app/window/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "config/SettingsFolders.h"

namespace harbolinth {
namespace {

// The whole request; an older or newer program may send more, which is ignored.
constexpr char kShowRequest[] = "show\n";
// A live first instance answers the connection at once; this only bounds a wedged one.
constexpr int kConnectTimeoutMs = 2000;

bool AskFirstToShow(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime + "/harbolinth/instance";
    return QString::fromStdString(SettingsFolders::FromEnvironment().GetDataFolder()) + "/instance";
}

bool SingleInstance::Claim() {
    const QString path = SocketPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (Failed(SettingsFolders::PrepareFolder(folder.toStdString()))) return false;
    // Two starts at the same moment must not both find no one and both listen.
    QLockFile startLock(path + ".lock");
    if (!startLock.tryLock(kConnectTimeoutMs * 2)) return false;
    if (AskFirstToShow(path)) return false;
    // Nobody answers: a crashed run's socket, or none at all.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return false;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
    return true;
}

void SingleInstance::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().startsWith("show")) emit showRequested();
            socket->disconnectFromServer();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

}  // namespace harbolinth
