// The chat log written by a real client: vantrel-cli --log talking through vantrel-testserver to users
// with hostile names and texts. xmllint checks the file after every entry, after a restart and after a
// text too long for one entry.

#include "ProcessSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

class Client {
public:
    explicit Client(QString home) : fHome(std::move(home)) {}
    ~Client() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(3000);
        }
    }
    bool Start(const TestServer& server, const QString& name, const QStringList& extra = {}) {
        fProcess.start(CliPath(), QStringList{QStringLiteral("--home"), fHome, QStringLiteral("--agree"),
                                              QStringLiteral("--name"), name} +
                                      extra + QStringList{server.Address()});
        return fProcess.waitForStarted(5000) && WaitOut(QStringLiteral("Connected to"));
    }
    void Type(const QString& line) {
        fProcess.write(line.toUtf8() + '\n');
        fProcess.waitForBytesWritten(3000);
    }
    bool WaitOut(const QString& text, int ms = 8000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
            if (fOut.contains(text)) return true;
            if (timer.elapsed() > ms || fProcess.state() == QProcess::NotRunning) return false;
            fProcess.waitForReadyRead(50);
        }
    }
    int Quit() {
        Type(QStringLiteral("quit"));
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(10000)) return -1;
        return fProcess.exitCode();
    }
    const QString& Out() const { return fOut; }

private:
    QString fHome;
    QProcess fProcess;
    QString fOut;
};

class ChatLogTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        fXmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
        if (fXmllint.isEmpty()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
        ASSERT_TRUE(fServer.Start(QStringList{QStringLiteral("--local")}));
    }
    QString LogPath() const { return QDir(fAliceHome.path()).filePath(QStringLiteral("Data/ChatLog.xml")); }
    QByteArray Log() const {
        QFile f(LogPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // xmllint's complaint, empty when the log is a well-formed document.
    QString Lint() const {
        QProcess lint;
        lint.start(fXmllint, QStringList{QStringLiteral("--noout"), LogPath()});
        if (!lint.waitForFinished(10000)) return QStringLiteral("xmllint did not finish");
        const QString complaint = QString::fromUtf8(lint.readAllStandardError());
        return lint.exitCode() == 0 ? QString() : QStringLiteral("xmllint: ") + complaint;
    }
    // Waits until the log holds `text` (as it is written there), then lints it.
    void ExpectLogged(const QByteArray& text) {
        ASSERT_TRUE(WaitUntil([&] { return Log().contains(text); }, 8000)) << Log().toStdString();
        EXPECT_EQ(Lint(), QString()) << Log().toStdString();
    }

    QString fXmllint;
    TestServer fServer;
    QTemporaryDir fAliceHome;
    QTemporaryDir fBobHome;
};

TEST_F(ChatLogTest, HostileChatAndMessagesKeepTheLogWellFormedAcrossRuns) {
    const QString hostile = QStringLiteral("<b&'o\"b>");
    Client bob(fBobHome.path());
    ASSERT_TRUE(bob.Start(fServer, hostile));
    {
        Client alice(fAliceHome.path());
        ASSERT_TRUE(alice.Start(fServer, QStringLiteral("alice"), {QStringLiteral("--log")}));
        ASSERT_TRUE(bob.WaitOut(QStringLiteral("<<<   alice has joined at ")));
        EXPECT_EQ(Lint(), QString());

        bob.Type(QStringLiteral("say m1 </ChatLog><x a='1'> & ]]> <!--"));
        ExpectLogged(
            "from='&lt;b&amp;&apos;o&quot;b&gt;'>\r\nm1 &lt;/ChatLog&gt;&lt;x a=&apos;1&apos;&gt; &amp; "
            "]]&gt; &lt;!--\r\n</Chat>");

        bob.Type(QStringLiteral("msg alice m2 <script>&lt;"));
        ExpectLogged("<PrivMsg at='");
        EXPECT_TRUE(Log().contains("m2 &lt;script&gt;&amp;lt;\r\n</PrivMsg>"));

        // A message sent from the send window is logged with the recipient's name.
        alice.Type(QStringLiteral("msg <b&'o\\\"b> m3 reply"));
        ExpectLogged("from='&lt;b&amp;&apos;o&quot;b&gt;'>\r\nm3 reply\r\n</PrivMsg>");

        // Too long for one entry: cut, and the entry still closes.
        bob.Type(QStringLiteral("say m4 ") + QString(1500, QLatin1Char('<')));
        ExpectLogged("m4 &lt;&lt;");
        EXPECT_TRUE(Log().endsWith("</Chat>\r\n\r\n</ChatLog>"));
        EXPECT_EQ(alice.Quit(), 0);
    }
    const QByteArray afterFirstRun = Log();
    EXPECT_EQ(Lint(), QString());

    // A second run appends to the same document.
    {
        Client alice(fAliceHome.path());
        ASSERT_TRUE(alice.Start(fServer, QStringLiteral("alice"), {QStringLiteral("--log")}));
        bob.Type(QStringLiteral("say m5 again"));
        ExpectLogged("m5 again");
        EXPECT_TRUE(Log().startsWith(afterFirstRun.left(afterFirstRun.size() - 10)));
        EXPECT_EQ(alice.Quit(), 0);
    }
    EXPECT_EQ(Lint(), QString());
    EXPECT_EQ(Log().count("<Chat at="), 3);
    EXPECT_EQ(Log().count("<PrivMsg at="), 2);

    // Without the option nothing is logged.
    {
        Client alice(fAliceHome.path());
        ASSERT_TRUE(alice.Start(fServer, QStringLiteral("alice")));
        bob.Type(QStringLiteral("say m6 unlogged"));
        ASSERT_TRUE(alice.WaitOut(QStringLiteral("m6 unlogged")));
        EXPECT_EQ(alice.Quit(), 0);
    }
    EXPECT_FALSE(Log().contains("m6"));
    EXPECT_EQ(bob.Quit(), 0);
}

} // namespace
