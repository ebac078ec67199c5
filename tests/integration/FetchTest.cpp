// vantrel-cli --fetch URL -o FILE: the body goes to a temporary file beside FILE as it arrives and takes
// FILE's name only when all of it is in; a cut or failed fetch leaves FILE as it was and nothing else behind.
#include "ProcessSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <unistd.h>

namespace {

using namespace ProcessSupport;

// Answers every request with `answer`, in pieces of `piece` bytes, then closes the connection; or, when
// `silent`, takes the request and says nothing.
class OneAnswerServer : public QObject {
public:
    QByteArray answer;
    int piece = 7;
    bool silent = false;
    int requests = 0;
    QTcpServer server;
    bool Listen() {
        if (!server.listen(QHostAddress::LocalHost)) return false;
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    ++requests;
                    if (silent) return;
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
    // Runs the fetch to `file`; its exit code, and its error output in `err`. `whileRunning` is called
    // once the server has the request, with the program's process id.
    int Fetch(const QProcessEnvironment& env = {}, const std::function<void(qint64)>& whileRunning = {}) {
        QProcess p;
        if (!env.isEmpty()) p.setProcessEnvironment(env);
        const int requestsBefore = web.requests;
        p.start(CliPath(), {QStringLiteral("--fetch"), web.Url(), QStringLiteral("-o"), file});
        if (whileRunning && WaitUntil([&] { return web.requests > requestsBefore; }, 30000) &&
            p.state() == QProcess::Running)
            whileRunning(p.processId());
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

// A body that stops early (too few bytes for its length, a chunked body without its last chunk) or whose
// length is in doubt (two different Content-Length headers) fails the fetch; the file already there keeps
// its old contents and no temporary file is left.
TEST_F(FetchTest, CutBodyLeavesTheOldFileAndNoTemporary) {
    const std::pair<QByteArray, QString> cuts[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(3000, 'x'),
         QStringLiteral("before the whole body arrived")},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n",
         QStringLiteral("before the whole body arrived")},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 12\r\n\r\nnew contents",
         QStringLiteral("two different Content-Length values")},
    };
    for (const auto& [cut, said] : cuts) {
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        web.answer = cut;
        EXPECT_EQ(Fetch(), 1) << cut.left(60).constData();
        EXPECT_TRUE(err.contains(said)) << err.toStdString();
        EXPECT_EQ(Contents(), "old contents");
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("out.bin")});
    }
}

// Processor time used so far by process `pid`, in seconds (-1 when it cannot be read).
double ProcessorSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // After the command name in parentheses: state is the first field, user and system time the 12th
    // and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// A web server that takes the request and never answers: the fetch gives up after its idle limit (made
// short here), waiting without spinning meanwhile, and leaves no file.
TEST_F(FetchTest, ASilentServerIsGivenUpAfterTheIdleLimit) {
    web.silent = true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_HTTP_IDLE_MS"), QStringLiteral("4000"));
    double busy = -1;
    const int code = Fetch(env, [&](qint64 pid) {
        const double before = ProcessorSeconds(pid);
        QElapsedTimer waited;
        waited.start();
        WaitUntil([] { return false; }, 2000);
        const double after = ProcessorSeconds(pid);
        const qint64 ms = waited.elapsed();
        // Only while it was waiting the whole time. A wait that polls without blocking took a third of a
        // core on a busy machine; one that blocks takes well under a hundredth.
        if (before >= 0 && after >= 0 && ms < 3500) busy = (after - before) * 1000 / double(ms);
    });
    EXPECT_EQ(code, 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("nothing arrived for 4 seconds"))) << err.toStdString();
    EXPECT_EQ(web.requests, 1);
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(QLatin1Char(' ')).toStdString();
    if (busy >= 0) EXPECT_LT(busy, 0.1) << "share of a processor used while waiting";
}

} // namespace
