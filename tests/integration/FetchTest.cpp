// vantrel-cli --fetch URL -o FILE: the body goes to a temporary file beside FILE as it arrives and takes
// FILE's name only when all of it is in; a cut or failed fetch leaves FILE as it was and nothing else behind.
#include "ProcessSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

// Answers every request with `answer`, in pieces of `piece` bytes, then closes the connection.
class OneAnswerServer : public QObject {
public:
    QByteArray answer;
    int piece = 7;
    QTcpServer server;
    bool Listen() {
        if (!server.listen(QHostAddress::LocalHost)) return false;
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    for (qsizetype at = 0; at < answer.size(); at += piece) {
                        s->write(answer.mid(at, piece));
                        s->flush();
                    }
                    s->disconnectFromHost();
                });
            }
        });
        return true;
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort()); }
};

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQt();
        if (!QFileInfo::exists(CliPath())) GTEST_SKIP() << "vantrel-cli is not built";
        ASSERT_TRUE(web.Listen());
        file = dir.filePath(QStringLiteral("out.bin"));
    }
    // Runs the fetch to `file`; its exit code, and its error output in `err`.
    int Fetch() {
        QProcess p;
        p.start(CliPath(), {QStringLiteral("--fetch"), web.Url(), QStringLiteral("-o"), file});
        if (!WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
            p.kill();
            p.waitForFinished(3000);
            return -1;
        }
        err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QByteArray Contents() {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    QStringList Entries() { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    OneAnswerServer web;
    QTemporaryDir dir;
    QString file;
    QString err;
};

TEST_F(FetchTest, ChunkedBodyArrivesWhole) {
    QByteArray body;
    for (int i = 0; i < 2000; ++i)
        body += QByteArray::number(i) + ' ';
    QByteArray chunked;
    for (qsizetype at = 0; at < body.size(); at += 1000)
        chunked += QByteArray::number(std::min<qsizetype>(1000, body.size() - at), 16) + ";x=y\r\n" +
                   body.mid(at, 1000) + "\r\n";
    web.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\nX-End: 1\r\n\r\n";
    ASSERT_EQ(Fetch(), 0) << err.toStdString();
    EXPECT_EQ(Contents(), body);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("out.bin")});
    // Not the temporary file's private permissions: those any new file gets here.
    QFile reference(dir.filePath(QStringLiteral("reference")));
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly));
    EXPECT_EQ(QFileInfo(file).permissions(), reference.permissions());
}

// A body that stops early (too few bytes for its length, a chunked body without its last chunk) fails the
// fetch; the file already there keeps its old contents and no temporary file is left.
TEST_F(FetchTest, CutBodyLeavesTheOldFileAndNoTemporary) {
    const QByteArray cuts[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(3000, 'x'),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n",
    };
    for (const QByteArray& cut : cuts) {
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        web.answer = cut;
        EXPECT_EQ(Fetch(), 1) << cut.left(60).constData();
        EXPECT_TRUE(err.contains(QStringLiteral("before the whole body arrived"))) << err.toStdString();
        EXPECT_EQ(Contents(), "old contents");
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("out.bin")});
    }
}

} // namespace
