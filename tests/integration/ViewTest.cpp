// vantrel-cli's view against vantrel-testserver: the preview the server sends for a text file is shown
// up to its limit with the separator and the note, an empty file gives its message, and other types say
// what the windowed program does. Also --fetch against a small local web server.
#include "ProcessSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ProcessSupport;

// Makes the missing parent folders first, since open would fail without them; that is how
// Docs/long.txt gets its folder. An ASSERT returns from this helper alone, so after a failure the
// calling test is marked failed but carries on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Runs the event loop (the web server answers from it) until `done` or `ms` pass.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline in each round, so one that already holds gives
    // true even when ms is 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Sockets and QProcess states in this thread move on only while events are processed; a
        // plain sleep here would leave both sides waiting.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class ViewTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip inside the base SetUp ends just that function, so it has to be looked for here
        // before going on.
        if (IsSkipped()) return;
        area = tmp.filePath(QStringLiteral("area"));
        home = tmp.filePath(QStringLiteral("home"));
        // The banner test writes no file of its own, so this call is what makes its served root
        // exist.
        QDir().mkpath(area);
        QDir().mkpath(home);
    }
    // Returns the exit code, or -1 when the program did not start, ran out of time or crashed; on
    // the first two, out and err keep their earlier contents. It blocks without running the event
    // loop, so a server living in this thread could not answer a program started this way.
    int Cli(const QStringList& args, int ms = 60000) {
        QProcess p;
        p.start(CliPath(), args);
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(3000);
            return -1;
        }
        out = p.readAllStandardOutput();
        // The session's own first line.
        if (out.startsWith("Connected to ")) out.remove(0, out.indexOf('\n') + 1);
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Runs the commands, separated by semicolons, in one session, and their output lands in `out`
    // in the order given. The server has to be started before, as its address is asked for here.
    int View(const QString& commands) {
        return Cli({QStringLiteral("--home"), home, QStringLiteral("--agree"), QStringLiteral("-c"), commands,
                    server.Address()});
    }
    // Declared before the server and so destroyed after it: the folder being served is removed
    // last.
    QTemporaryDir tmp;
    QString area, home, err;
    QByteArray out;
    TestServer server;
};

TEST_F(ViewTest, TextPreviewStopsAtTheLimitWithSeparatorAndNote) {
    // Lines of 99 letters and a line end, 1000 of them: 100000 bytes.
    QByteArray text;
    // The letter changes from line to line, so a lost or shifted block would show in the
    // comparison.
    for (int i = 0; i < 1000; ++i)
        text += QByteArray(99, char('a' + i % 26)) + '\r';
    WriteFile(area + QStringLiteral("/Docs/long.txt"), text);
    WriteFile(area + QStringLiteral("/Docs/short.txt"), "one\rtwo\r");
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), area}));
    ASSERT_EQ(View(QStringLiteral("view Docs/long.txt; view Docs/short.txt")), 0) << err.toStdString();

    // The limit of 71680 bytes falls inside a line: 716 whole lines make 71600 bytes, and 80
    // letters 'o' of the next one follow (716 % 26 is 14).
    QByteArray expected = text.left(71680) + "\r\r" + QByteArray(48, '-') +
                          "\rThis is just a preview. For the entire text, save or download the file.";
    // The files use carriage returns and the output line feeds. The short file is added after this
    // step because it is already written with line feeds.
    expected.replace('\r', '\n');
    expected += "\none\ntwo\n\n"; // the short file, whole
    // Compared as a bool so that a failure prints the last 300 bytes rather than the whole
    // preview.
    EXPECT_TRUE(out == expected) << out.right(300).toStdString();
}

TEST_F(ViewTest, EmptyFilesAndTypesThatCannotBeShownHere) {
    WriteFile(area + QStringLiteral("/empty.txt"), {});
    // A hundred x's are no audio, so the audio/mpeg expected below cannot come from the content.
    WriteFile(area + QStringLiteral("/song.mp3"), QByteArray(100, 'x'));
    WriteFile(area + QStringLiteral("/setup.exe"), "MZ");
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), area}));
    // Exit code 0 is expected although nothing can be shown: these messages go to standard output
    // and do not count as errors.
    ASSERT_EQ(View(QStringLiteral("view empty.txt; view song.mp3; view setup.exe")), 0) << err.toStdString();
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Must be an ASSERT, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("View: empty.txt is empty."));
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("\u201Csong.mp3\u201D (audio/mpeg) cannot be viewed here: the "
                                           "windowed program plays it while it downloads")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(
        QStringLiteral("\u201Csetup.exe\u201D (application/x-msdownload) cannot be viewed here:")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("for a program, script or launcher it shows the folder")));
}

TEST_F(ViewTest, ServerBannerComesOverATransferConnection) {
    const QString banner = QStringLiteral(VANTREL_SOURCE_DIR "/resources/demo-banner.bmp");
    ASSERT_TRUE(server.Start({QStringLiteral("--root"), area, QStringLiteral("--server-banner"), banner,
                              QStringLiteral("--banner-url"), QStringLiteral("http://www.example.org/")}));
    // The wait leaves the banner time to arrive before the information is printed.
    ASSERT_EQ(View(QStringLiteral("wait 1; server-info")), 0) << err.toStdString();
    const QString text = QString::fromUtf8(out);
    // The size is read from the picture itself, so another BMP of a different size needs no change
    // here.
    EXPECT_TRUE(text.contains(QStringLiteral("Banner\tBMP \t%1 bytes").arg(QFileInfo(banner).size())))
        << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Link\thttp://www.example.org/"))) << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Version\t190"))) << out.toStdString();
}

// A one-shot web server: answers each request from `answers` in turn, then closes the connection.
class WebServer : public QObject {
public:
    // Used up from the front. Once empty, a request is still recorded but gets no answer and its
    // connection stays open.
    std::vector<QByteArray> answers;
    QStringList requests;
    QTcpServer server;
    // Listens on the loopback address with a port the system picks, so Url gives a usable address
    // only after this has succeeded.
    bool Listen() {
        if (!server.listen(QHostAddress::LocalHost)) return false;
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray request = s->readAll();
                    requests << QString::fromLatin1(request.left(request.indexOf('\r')));
                    if (answers.empty()) return;
                    s->write(answers.front());
                    answers.erase(answers.begin());
                    // Closes once the pending bytes are written. The end of the connection also
                    // ends the 302 answer, which states no length.
                    s->disconnectFromHost();
                });
            }
        });
        return true;
    }
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
};

TEST_F(ViewTest, FetchFollowsRedirectsWritesTheBodyAndFailsClearly) {
    WebServer web;
    ASSERT_TRUE(web.Listen());
    const QString file = tmp.filePath(QStringLiteral("banner.gif"));
    web.answers = {"HTTP/1.0 302 Found\r\nLocation: /real.gif\r\n\r\n",
                   "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n\r\nGIF89a",
                   "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    // Started directly and awaited with WaitFor instead of Cli, because the web server answers
    // from this thread's event loop.
    QProcess p;
    p.start(CliPath(),
            {QStringLiteral("--fetch"), web.Url(QStringLiteral("/banner")), QStringLiteral("-o"), file});
    ASSERT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "GIF89a");
    EXPECT_EQ(web.requests, QStringList({QStringLiteral("GET /banner HTTP/1.1"),
                                         QStringLiteral("GET /real.gif HTTP/1.1")}));

    QProcess missing;
    missing.start(CliPath(), {QStringLiteral("--fetch"), web.Url(QStringLiteral("/gone"))});
    ASSERT_TRUE(WaitFor([&] { return missing.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("status 404"));
    EXPECT_TRUE(missing.readAllStandardOutput().isEmpty());

    // A URL of the wrong kind gives 2, unlike the 1 of a failed fetch. No server is involved, so
    // the blocking Cli will do.
    EXPECT_EQ(Cli({QStringLiteral("--fetch"), QStringLiteral("ftp://example.org/x")}), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("not an http:// URL"))) << err.toStdString();
}

} // namespace
