#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// A message: a 32-bit count of items, then each item as a length-prefixed UTF-8 text (QDataStream's
// QStringList). Items are few and short; more than this is not read.
constexpr qint64 kMaxMessage = 64 * 1024;

} // namespace

CMySingleInstance::CMySingleInstance(const QString& home) {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(home).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    fPath = QDir(folder).filePath(QStringLiteral("vantrel-") + QString::fromLatin1(hash));
}

CMySingleInstance::~CMySingleInstance() {
    if (fServer) fServer->close();
}

bool CMySingleInstance::HandOver(const QStringList& items, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(fPath);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << items;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running program answers one byte once it has the items.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(1) == "1";
}

bool CMySingleInstance::Listen(std::function<void(const QStringList&)> onItems) {
    fOnItems = std::move(onItems);
    fServer = std::make_unique<QLocalServer>();
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!fServer->listen(fPath)) {
        // Nobody answers on a socket that is there: its program is gone, and the socket can go too.
        QLocalSocket probe;
        probe.connectToServer(fPath);
        if (probe.waitForConnected(500)) return false;
        QLocalServer::removeServer(fPath);
        if (!fServer->listen(fPath)) return false;
    }
    connect(fServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = fServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                QByteArray bytes = socket->peek(kMaxMessage);
                QDataStream in(bytes);
                in.startTransaction();
                QStringList items;
                in >> items;
                if (!in.commitTransaction()) return; // the rest is still on its way
                socket->readAll();
                socket->write("1");
                socket->flush();
                if (fOnItems) fOnItems(items);
            });
        }
    });
    return true;
}
