// What the integration tests share for running programs: a Qt application, waiting on the event loop,
// the built vantrel-cli and vantrel-testserver, and daemons started from a generated configuration.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>

namespace ProcessSupport {

// Sends `signal` to the program `process` runs, and to nothing else: a process that has already ended
// has the id 0, and kill(0, ...) would reach the whole process group, test runner included.
inline void Signal(const QProcess& process, int signal) {
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(pid_t(pid), signal);
}

inline void EnsureQt() {
    static int argc = 1;
    static char name[] = "integration_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds or `ms` have passed; says whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline QString CliPath() {
    return QStringLiteral(VANTREL_BINARY_DIR) + QStringLiteral("/src/cli/vantrel-cli");
}

inline QString ServerPath() {
    return QStringLiteral(VANTREL_BINARY_DIR) +
           QStringLiteral("/tools/vantrel-testserver/vantrel-testserver");
}

// A test that runs the built vantrel-cli and vantrel-testserver; skipped where they are not built.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQt();
        if (!QFileInfo::exists(CliPath())) GTEST_SKIP() << "vantrel-cli is not built";
        if (!QFileInfo::exists(ServerPath())) GTEST_SKIP() << "vantrel-testserver is not built";
    }
};

// A port on 127.0.0.1 that nobody listened on a moment ago.
inline uint16_t FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Collects a program's standard output until it holds `text` or `ms` have passed. A slow start (a loaded
// machine, sanitizers) may print nothing for a while, so a quiet moment is not taken as the end.
inline bool WaitForOutput(QProcess& process, QByteArray& out, const char* text, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!out.contains(text) && timer.elapsed() < ms) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out.contains(text);
}

// How a program that was run to its end finished, and what it printed.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for a started program to end; one still running after `ms` is killed, and its error text then
// begins with "<timed out>".
inline ProgramRun FinishRun(QProcess& process, int ms = 60000) {
    process.closeWriteChannel();
    ProgramRun run;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished(2000);
        run.err = QStringLiteral("<timed out>");
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The test server as a program: started with --port 0, its port read from "listening on PORT".
class TestServer {
public:
    ~TestServer() { Stop(); }
    bool Start(const QStringList& args = {}) {
        fProcess.setProcessChannelMode(QProcess::SeparateChannels);
        fProcess.start(ServerPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
        const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        // A quiet moment is not a failure: a loaded machine may start the server slowly.
        while (timer.elapsed() < 20000 && fProcess.state() != QProcess::NotRunning) {
            fProcess.waitForReadyRead(200);
            fOutput += fProcess.readAllStandardOutput();
            const QRegularExpressionMatch m = listening.match(QString::fromLatin1(fOutput));
            if (m.hasMatch()) {
                fPort = m.captured(1).toUShort();
                return true;
            }
        }
        return false;
    }
    void Stop() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(3000);
        }
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(fPort); }
    uint16_t Port() const { return fPort; }

private:
    QProcess fProcess;
    QByteArray fOutput;
    uint16_t fPort = 0;
};

// A daemon on 127.0.0.1 (a proxy, a firewall) run from a configuration written to a directory of its
// own; ready once its port accepts connections, terminated when this goes.
class ConfiguredDaemon {
public:
    // Writes `config` to `configName` in the directory (see FilePath) and runs `program` with `args`.
    bool Start(const QString& program, uint16_t port, const QString& configName, const QByteArray& config,
               const QStringList& args) {
        if (program.isEmpty() || !fDir.isValid()) return false;
        fPort = port;
        QFile file(FilePath(configName));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) return false;
        file.close();
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start(program, args);
        if (!fProcess.waitForStarted(5000)) return false;
        return WaitUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, fPort);
                return probe.waitForConnected(100);
            },
            5000);
    }
    ~ConfiguredDaemon() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.terminate();
            if (!fProcess.waitForFinished(3000)) fProcess.kill();
            fProcess.waitForFinished(1000);
        }
    }
    QString FilePath(const QString& name) const { return fDir.filePath(name); }
    uint16_t Port() const { return fPort; }
    QByteArray Output() { return fProcess.readAll(); }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    uint16_t fPort = 0;
};

} // namespace ProcessSupport
