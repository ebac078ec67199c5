/*
 * Gives the file tests a logged-in client between a scripted server and a raw transfer peer, and
 * builds the bytes they exchange. FilesSession first finds a server port whose successor the peer
 * can listen on, then attaches the front end, sets transfers to a single attempt and logs in. From
 * then on the server's transactions go to the test's own handler, if it has set one. The peer
 * collects what a transfer connection sends and calls back once the 16-byte header is complete.
 */
#include "FilesTestSupport.h"

#include "files/Transfers.h"

#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

bool TransferPeer::Listen(quint16 port) {
    if (!server.listen(QHostAddress::LocalHost, port)) return false;
    QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            socket = s;
            if (readLimit > 0) s->setReadBufferSize(readLimit); // the rest stays in the system's buffer
            fHeaderSeen = false;
            received.clear();
            QObject::connect(s, &QTcpSocket::disconnected, this, [this] { clientClosed = true; });
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                // The limit applies to the total received. Once it is reached zero bytes are read,
                // so the sender's data backs up; max keeps the length from going negative.
                received += readLimit > 0 ? s->read(std::max<qsizetype>(0, readLimit - received.size()))
                                          : s->readAll();
                // The header may arrive in pieces, so it is judged by the bytes gathered so far.
                // The flag is set before the callback, which therefore runs once per connection.
                if (!fHeaderSeen && received.size() >= 16) {
                    fHeaderSeen = true;
                    if (onHeader) onHeader(*this);
                }
                if (closeAfter > 0 && received.size() >= closeAfter) s->disconnectFromHost();
            });
        }
    });
    return true;
}

FilesSession::FilesSession(uint16_t version) {
    f = std::make_unique<SessionFixture>();
    // The transfer port is the server's port + 1: take a server whose next port is free.
    for (int attempt = 0; attempt < 50; ++attempt) {
        server = std::make_unique<ScriptedServer>();
        if (transfer.Listen(quint16(server->Port() + 1))) break;
    }
    f->app->Files().SetFrontEnd(&fe);
    f->app->Files().SetDownloadFolderOverride(downloads.path());
    // One attempt: these tests look at how a single failure ends a transfer (retries are tested end to end).
    SMyTransferSettings single = f->app->Files().Transfers().Settings();
    single.maxAttempts = 1;
    f->app->Files().Transfers().SetSettings(single);
    EXPECT_TRUE(f->ConnectAndLogin(*server, version));
    server->onTransaction = [this](const STestTransaction& t) {
        if (onFileTransaction) onFileTransaction(t);
    };
}

FilesSession::~FilesSession() {
    // The application holds a pointer to the member fe, so it is detached before the application
    // goes.
    f->app->Files().SetFrontEnd(nullptr);
    f.reset();
}

void FilesSession::SetAccess(std::initializer_list<unsigned> bits) {
    QByteArray access(8, '\0');
    // Bits count from the top of each byte: bit 10 is 0x80 >> 2 = 0x20 in byte 1.
    for (unsigned n : bits)
        access[n / 8] = char(uint8_t(access[n / 8]) | (0x80 >> (n % 8)));
    server->Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, access).Bytes());
    // The new access arrives as a message, so the test must wait until the client has it before
    // issuing commands.
    WaitFor([&] {
        return f->app->GetUserAccess() ==
               *reinterpret_cast<const std::array<uint8_t, 8>*>(access.constData());
    });
}

bool FilesSession::WaitEnded(size_t count, int ms) {
    return WaitFor([&] { return fe.ended.size() >= count; }, ms);
}

QByteArray BE32(uint32_t v) {
    return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
}

QByteArray ServerStream(const QByteArray& data, const QByteArray& extraFork) {
    QByteArray s = "FILP" + QByteArray::fromHex("0001") + QByteArray(16, '\0') + QByteArray::fromHex("0002");
    s += "INFO" + BE32(0) + BE32(0) + BE32(4) + "info";
    if (!extraFork.isEmpty()) s += "MACR" + BE32(0) + BE32(0) + BE32(uint32_t(extraFork.size())) + extraFork;
    s += "DATA" + BE32(0) + BE32(0) + BE32(uint32_t(data.size())) + data;
    return s;
}
