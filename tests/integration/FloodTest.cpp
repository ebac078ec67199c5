// vantrel-cli against a server that floods public chat: the client must keep answering commands while the
// flood goes on, not once the server stops.

#include "ProcessSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace ProcessSupport;

namespace {

class FloodTest : public ProgramTest {};

} // namespace

TEST_F(FloodTest, CommandDuringAFloodIsAnsweredBeforeTheFloodEnds) {
    // The flood lasts longer than the test waits for the client, so the client can only pass by working
    // through its commands while the chat keeps coming.
    const int floodSeconds = 120;
    QProcess server;
    server.start(ServerPath(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--local"),
                                QStringLiteral("--flood-chat"), QString::number(floodSeconds)});
    QByteArray serverOut;
    ASSERT_TRUE(WaitForOutput(server, serverOut, "listening on"));
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("listening on (\\d+)")).match(QString::fromLatin1(serverOut));
    ASSERT_TRUE(port.hasMatch());

    QTemporaryDir home;
    QProcess cli;
    // The chat goes nowhere; what counts is that the client gets to its commands and ends.
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(CliPath(),
              {QStringLiteral("--home"), home.path(), QStringLiteral("-c"),
               QStringLiteral("users; info 2; users"), QStringLiteral("127.0.0.1:") + port.captured(1)});
    ASSERT_TRUE(cli.waitForStarted(10000));
    const bool finished = WaitUntil([&] { return cli.state() == QProcess::NotRunning; }, 60000);
    if (!finished) cli.kill();
    // The server tells how the client's flood ended.
    WaitForOutput(server, serverOut, "flood", 5000);
    server.kill();
    server.waitForFinished(5000);
    ASSERT_TRUE(finished) << "the client did not get through its commands during the flood";
    cli.waitForFinished(5000);
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    // The client left while the flood was still going on.
    EXPECT_TRUE(serverOut.contains("client left during the flood")) << serverOut.constData();
    EXPECT_FALSE(serverOut.contains("flood ended"));
}
