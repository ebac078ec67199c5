// What the benchmarks that start programs share: a Qt application, the built programs' paths and a
// vantrel-testserver process listening on a port of its own choosing.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace BenchSupport {

inline void EnsureQt() {
    static int argc = 1;
    static char name[] = "vantrel-bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline QString BuildDir() {
    // vantrel-bench lives in <build>/bench.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget())
        .dir()
        .absoluteFilePath(QStringLiteral(".."));
}

// The program named in `env`, else the one built at `relative` in the build directory.
inline QString Program(const char* env, const QString& relative) {
    const QString fromEnv = qEnvironmentVariable(env);
    return fromEnv.isEmpty() ? QDir(BuildDir()).absoluteFilePath(relative) : fromEnv;
}

// One test server for all runs of a benchmark, started with --port 0; its port is read from
// "listening on PORT".
class TestServerProcess {
public:
    bool Start(QString& error, const QStringList& extra = {}) {
        const QString program =
            Program("VANTREL_TESTSERVER", QStringLiteral("tools/vantrel-testserver/vantrel-testserver"));
        if (!QFileInfo::exists(program)) {
            error = QStringLiteral("vantrel-testserver not built: ") + program;
            return false;
        }
        fProcess.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
        const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
        QByteArray out;
        while (fProcess.waitForReadyRead(5000)) {
            out += fProcess.readAllStandardOutput();
            const QRegularExpressionMatch m = listening.match(QString::fromLatin1(out));
            if (m.hasMatch()) {
                fPort = m.captured(1).toUShort();
                return true;
            }
        }
        error = QStringLiteral("vantrel-testserver did not start");
        return false;
    }
    ~TestServerProcess() {
        fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    uint16_t Port() const { return fPort; }

private:
    QProcess fProcess;
    uint16_t fPort = 0;
};

} // namespace BenchSupport
