// The bandwidth limit: vantrel-cli --limit-rate 10000 (10 MB/s) downloading a file from vantrel-testserver
// over 127.0.0.1, reporting the rate it kept against the limit (counters achieved_MBps and of_limit; a
// 64 MiB file takes 6.7 s at the limit). With the limit off, downloads run the code of the unlimited
// path, which BM_Transfer_Download measures beside its plain socket copy (TransferBench.cpp): run both
// files' benchmarks in one go to see all three side by side, e.g.
//   VANTREL_BENCH_TRANSFER_MIB=64 vantrel-bench --benchmark_filter='BM_Transfer_Download|SocketToFile|Limit'
//
// VANTREL_BENCH_LIMIT_MIB sets the size of the limited download (default 64).

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace BenchSupport;

qint64 LimitBytes() {
    const int mib = qEnvironmentVariableIsSet("VANTREL_BENCH_LIMIT_MIB")
                        ? qEnvironmentVariableIntValue("VANTREL_BENCH_LIMIT_MIB")
                        : 64;
    return qint64(std::max(mib, 1)) << 20;
}

void BM_TransferLimit_Download10MBps(benchmark::State& state) {
    constexpr double kLimitBytesPerSec = 10'000'000;
    const qint64 size = LimitBytes();
    EnsureQt();
    QTemporaryDir dir;
    QDir base(dir.path());
    for (const char* sub : {"root", "home", "dl"})
        base.mkpath(QLatin1String(sub));
    QFile big(dir.filePath(QStringLiteral("root/big.bin")));
    QFile accounts(dir.filePath(QStringLiteral("accounts")));
    if (!big.open(QIODevice::WriteOnly) || !big.resize(size) || !accounts.open(QIODevice::WriteOnly) ||
        accounts.write("bench:pw:Bench:all\n") <= 0) {
        state.SkipWithError("cannot make the test files");
        return;
    }
    big.close();
    accounts.close();
    accounts.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TestServerProcess server;
    QString error;
    if (!server.Start(error, {QStringLiteral("--root"), dir.filePath(QStringLiteral("root")),
                              QStringLiteral("--accounts"), accounts.fileName()})) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(dir.filePath(QStringLiteral("dl/big.bin")));
        QProcess cli;
        cli.start(Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli")),
                  {QStringLiteral("--home"), dir.filePath(QStringLiteral("home")),
                   QStringLiteral("--downloads"), dir.filePath(QStringLiteral("dl")),
                   QStringLiteral("--login"), QStringLiteral("bench"), QStringLiteral("--password"),
                   QStringLiteral("pw"), QStringLiteral("--limit-rate"), QStringLiteral("10000"),
                   QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        QByteArray out;
        QElapsedTimer login;
        login.start();
        while (!out.contains("Connected to") && login.elapsed() < 20000 &&
               cli.state() != QProcess::NotRunning) {
            cli.waitForReadyRead(100);
            out += cli.readAllStandardOutput();
        }
        out.clear();
        state.ResumeTiming();
        // Timed from the command to its result line, as the unlimited download is.
        QElapsedTimer clock;
        clock.start();
        cli.write("get --replace big.bin\n");
        while (!out.contains("Downloaded") && clock.elapsed() < 600000 &&
               cli.state() != QProcess::NotRunning) {
            cli.waitForReadyRead(50);
            out += cli.readAllStandardOutput();
        }
        seconds += double(clock.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        cli.write("quit\n");
        cli.closeWriteChannel();
        if (!cli.waitForFinished(5000)) cli.kill();
        const bool ok = out.contains("Downloaded") &&
                        QFileInfo(dir.filePath(QStringLiteral("dl/big.bin"))).size() == size;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the limited download failed");
            return;
        }
    }
    const double rate = double(size) * double(state.iterations()) / seconds;
    state.counters["achieved_MBps"] = rate / 1e6;
    state.counters["of_limit"] = rate / kLimitBytesPerSec;
    state.counters["expected_s"] = double(size) / kLimitBytesPerSec;
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_TransferLimit_Download10MBps)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
