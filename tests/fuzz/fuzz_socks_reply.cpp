// SOCKS 4 replies from a fake firewall, fed to a real socket transport over 127.0.0.1: the connect must
// succeed exactly when the first 8 bytes grant the request, fail otherwise (also on a short reply), never
// hang, and leave any bytes after the reply to the owner.

#include "protocol/TransportAddress.h"
#include "protocol/URegularTransport.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>

namespace {

// Aborts instead of using assert, so the checks still work when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// Built once and kept for the whole run: each input only swaps the reply, which the handlers read
// when the request arrives. The peer is a QPointer because its socket deletes itself on
// disconnect, which then reads as null.
struct Fixture {
    QCoreApplication* app;
    QTcpServer firewall;
    QByteArray reply;
    QPointer<QTcpSocket> peer;
    Fixture() {
        static int argc = 1;
        static char name[] = "fuzz_socks_reply";
        static char* argv[] = {name, nullptr};
        app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
        firewall.listen(QHostAddress::LocalHost);
        QObject::connect(&firewall, &QTcpServer::newConnection, &firewall, [this] {
            QTcpSocket* socket = firewall.nextPendingConnection();
            peer = socket;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request may arrive in pieces. Unread bytes stay buffered, so the next
                // readyRead sees the running total.
                if (socket->bytesAvailable() < 10) return;
                socket->readAll();
                socket->write(reply);
                // Closes only after the pending reply has been written, so a short reply ends in a
                // close and not in silence.
                socket->disconnectFromHost();
            });
        });
    }
};

// Counts instead of flags, so a connect reported twice, or as both made and failed, breaks the
// check after the wait.
struct Outcome {
    int connected = 0;
    int failed = 0;
    static void Proc(void* context, void*, unsigned long msg, const void*, unsigned long) {
        auto* self = static_cast<Outcome*>(context);
        if (msg == 105) ++self->connected;
        if (msg == 106) ++self->failed;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size > 4096) return 0;
    fixture.reply = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));

    Outcome outcome;
    TTransportObj* t = UTransport::New(1, true, 0);
    UTransport::SetMessageHandler(t, Outcome::Proc, &outcome);
    const QByteArray destination = TransportAddress::MakeIPRecord({10, 0, 0, 1}, 5500);
    const QByteArray firewall = TransportAddress::MakeIPRecord({127, 0, 0, 1}, fixture.firewall.serverPort());
    UTransport::StartConnectThruFirewall(t, destination.constData(), 12, firewall.constData(), 12, 0, 0);

    QElapsedTimer timer;
    timer.start();
    while (outcome.connected + outcome.failed == 0) {
        check(timer.elapsed() < 5000); // a reply must always settle the connect
        // Both ends of the connection live on this thread, so the loop must run events for the
        // fake firewall to answer at all.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The size test comes first, so a 7-byte input counts as refused without being read past its
    // end.
    const bool granted = size >= 8 && Socks4::IsGranted(data, 8);
    check(outcome.connected == (granted ? 1 : 0) && outcome.failed == (granted ? 0 : 1));
    if (granted) {
        // Bytes after the reply belong to the connection.
        QByteArray rest;
        timer.restart();
        // With a 20-byte input this waits for 12 bytes; with exactly 8 it is skipped and both
        // sides compare empty.
        while (rest.size() < qsizetype(size - 8) && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char buffer[4096];
            rest.append(buffer, qsizetype(UTransport::Receive(t, buffer, sizeof buffer)));
        }
        check(rest == fixture.reply.mid(8));
    }
    // The transport's handler holds a pointer to the local outcome, so it is disposed of before
    // that goes out of scope.
    UTransport::Dispose(t);
    if (fixture.peer) fixture.peer->abort();
    return 0;
}
