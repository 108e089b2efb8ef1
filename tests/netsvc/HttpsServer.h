#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace harbolinth::test {

// The HTTPS server of data/https_server.py, running while the object lives. Files put under
// Root() are served; the first path segment may name a behaviour instead (see the script).
class HttpsServer {
public:
    // False, with the reason in Error(), when the server did not come up.
    bool Start(const QString& certificateChain, const QString& key,
               const QString& host = "127.0.0.1") {
        if (!root_.isValid()) return Fail("no temporary folder");
        host_ = host;
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->start(HARBOLINTH_PYTHON3,
                        {HARBOLINTH_HTTPS_SERVER_SCRIPT, "--cert", certificateChain, "--key", key,
                         "--root", root_.path() + "/files", "--host", host, "--log", LogPath()});
        QDir(root_.path()).mkpath("files");
        if (!process_->waitForStarted(10000)) return Fail("python did not start");
        while (!process_->canReadLine()) {
            if (!process_->waitForReadyRead(20000)) {
                return Fail("no port: " + QString::fromUtf8(process_->readAllStandardError()));
            }
        }
        const QByteArray line = process_->readLine().trimmed();
        if (!line.startsWith("PORT ")) return Fail("unexpected output: " + QString::fromUtf8(line));
        port_ = line.mid(5).toUShort();
        return port_ != 0;
    }

    ~HttpsServer() {
        if (!process_) return;
        process_->kill();
        process_->waitForFinished(10000);
    }

    quint16 Port() const { return port_; }
    // "https://host:port" as a client names it.
    QString Origin(const QString& name = "localhost") const {
        return "https://" + name + ":" + QString::number(port_);
    }
    QString Root() const { return root_.path() + "/files"; }
    const QString& Error() const { return error_; }

    // Writes a file to be served at path ("/a/b.xml").
    void Put(const QString& path, const QByteArray& content) const {
        const QString file = Root() + path;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(content);
    }

    // One line per request received: "GET /path cookie=- agent=...".
    QStringList Requests() const {
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString LogPath() const { return root_.path() + "/requests.log"; }
    bool Fail(const QString& why) {
        error_ = why;
        return false;
    }

    QTemporaryDir root_;
    QString host_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

}  // namespace harbolinth::test
