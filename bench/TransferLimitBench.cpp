// The bandwidth limit, measured with vantrel-cli downloading from vantrel-testserver over 127.0.0.1:
//  - BM_TransferLimit_Download10MBps: one download with --limit-rate 10000 (10 MB/s), timed from the
//    command to its result line; counters achieved_MBps and of_limit (the speed as a share of the limit).
//  - BM_TransferLimit_TwoShare10MBps: two downloads running at once under the same limit (half the size
//    each), timed until both files are in; counters sum_of_limit (both together, as a share of the limit)
//    and each one's speed while both ran.
//  - BM_TransferLimit_OffAgainstCompiledOut: unlimited downloads by the usual vantrel-cli (the limiter
//    built in, its limit off) and by a vantrel-cli built with -DVANTREL_NO_RATE_LIMIT=ON (the limiter
//    compiled out, its calls gone), taking turns on the same file in the same run; counter off_vs_out is
//    the first's median speed as a share of the second's (best_off_vs_out the same of the fastest runs;
//    off_spread and out_spread the slowest run's time over the fastest's, the noise to read it against).
//
// The limited runs take as long as the limit makes them (256 MB: 25.6 s each), so they are registered
// only when VANTREL_BENCH_LIMIT_MB (megabytes of 1,000,000 bytes) or VANTREL_BENCH_LIMIT_MIB gives their
// size:
//   VANTREL_BENCH_LIMIT_MB=256 vantrel-bench --benchmark_filter=TransferLimit
// The comparison needs the second build, named by VANTREL_CLI_NO_LIMIT:
//   cmake -S . -B build-nolimit -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_NO_RATE_LIMIT=ON \
//     -DVANTREL_TESTS=OFF -DVANTREL_GUI=OFF && cmake --build build-nolimit --target vantrel-cli
//   VANTREL_CLI_NO_LIMIT=build-nolimit/src/cli/vantrel-cli vantrel-bench --benchmark_filter=CompiledOut
// VANTREL_BENCH_TRANSFER_MIB sets the size of the unlimited downloads (default 1024, as the other
// transfer benchmarks).

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace BenchSupport;

constexpr double kLimitBytesPerSec = 10'000'000;

qint64 MiBFromEnv(const char* name, int fallback) {
    const int mib = qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
    return qint64(std::max(mib, 1)) << 20;
}

// The size of the limited downloads: VANTREL_BENCH_LIMIT_MB in megabytes of 1,000,000 bytes (256 takes
// 25.6 s at the limit), else VANTREL_BENCH_LIMIT_MIB in MiB (256 takes 26.8 s).
qint64 LimitedBytes() {
    if (qEnvironmentVariableIsSet("VANTREL_BENCH_LIMIT_MB"))
        return qint64(std::max(qEnvironmentVariableIntValue("VANTREL_BENCH_LIMIT_MB"), 1)) * 1'000'000;
    return MiBFromEnv("VANTREL_BENCH_LIMIT_MIB", 256);
}

// A test server serving sparse files of a temporary folder, and vantrel-cli sessions logged in to it.
class LimitRig {
public:
    bool Start(const std::vector<std::pair<QString, qint64>>& files, QString& error) {
        EnsureQt();
        QDir base(fDir.path());
        for (const char* sub : {"root", "home/Data", "home-out/Data", "dl"})
            base.mkpath(QLatin1String(sub));
        for (const auto& [name, size] : files) {
            QFile file(Path("root/") + name);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
                error = QStringLiteral("cannot make the test files");
                return false;
            }
        }
        QFile accounts(Path("accounts"));
        if (!accounts.open(QIODevice::WriteOnly) || accounts.write("bench:pw:Bench:all\n") <= 0) {
            error = QStringLiteral("cannot write the accounts");
            return false;
        }
        accounts.close();
        accounts.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return fServer.Start(
            error, {QStringLiteral("--root"), Path("root"), QStringLiteral("--accounts"), Path("accounts")});
    }
    // How many queued transfers run at once, as the options of the client home keep it.
    bool SetMaxRunning(int n) {
        QFile options(Path("home/Data/Transfer Options"));
        return options.open(QIODevice::WriteOnly) &&
               options.write(QByteArray(R"({"format": 1, "maxRunning": )") + QByteArray::number(n) + "}\n") >
                   0;
    }
    QString Path(const char* name) const { return fDir.filePath(QString::fromLatin1(name)); }
    uint16_t Port() const { return fServer.Port(); }

private:
    QTemporaryDir fDir;
    TestServerProcess fServer;
};

// One vantrel-cli logged in to the rig's server, reading commands from its input.
class Cli {
public:
    // `home` is the session's own client home inside the rig's folder.
    bool Start(const LimitRig& rig, const QString& program, const QStringList& extra, QString& error,
               const char* home = "home") {
        if (!QFileInfo::exists(program)) {
            error = QStringLiteral("no program at ") + program;
            return false;
        }
        fProcess.start(program,
                       QStringList{QStringLiteral("--home"), rig.Path(home), QStringLiteral("--downloads"),
                                   rig.Path("dl"), QStringLiteral("--login"), QStringLiteral("bench"),
                                   QStringLiteral("--password"), QStringLiteral("pw")} +
                           extra + QStringList{QStringLiteral("127.0.0.1:%1").arg(rig.Port())});
        if (!fProcess.waitForStarted(10000) || !Await("Connected to", 20000)) {
            error = QStringLiteral("vantrel-cli did not log in: ") +
                    QString::fromLocal8Bit(fOut + fProcess.readAllStandardError());
            return false;
        }
        return true;
    }
    ~Cli() {
        fProcess.write("quit\n");
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(5000)) fProcess.kill();
        fProcess.waitForFinished(1000);
    }
    void Send(const QByteArray& lines) {
        fOut.clear();
        fProcess.write(lines);
    }
    // Waits for `text` in what the program printed since the last Send.
    bool Await(const char* text, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!fOut.contains(text) && clock.elapsed() < ms && fProcess.state() == QProcess::Running) {
            fProcess.waitForReadyRead(20);
            fOut += fProcess.readAllStandardOutput();
        }
        return fOut.contains(text);
    }
    // Reads what is there without waiting long (so the program never blocks on a full pipe).
    void Drain(int ms) {
        fProcess.waitForReadyRead(ms);
        fOut += fProcess.readAllStandardOutput();
    }
    bool Running() const { return fProcess.state() == QProcess::Running; }

private:
    QProcess fProcess;
    QByteArray fOut;
};

QString UsualCli() {
    return Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli"));
}

QStringList Limited() {
    return {QStringLiteral("--limit-rate"), QStringLiteral("10000")};
}

void BM_TransferLimit_Download10MBps(benchmark::State& state) {
    const qint64 size = LimitedBytes();
    LimitRig rig;
    Cli cli;
    QString error;
    if (!rig.Start({{QStringLiteral("big.bin"), size}}, error) ||
        !cli.Start(rig, UsualCli(), Limited(), error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(rig.Path("dl/big.bin"));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        cli.Send("get --replace big.bin\n");
        const bool done = cli.Await("Downloaded", 600000);
        seconds += double(clock.nsecsElapsed()) / 1e9;
        if (!done || QFileInfo(rig.Path("dl/big.bin")).size() != size) {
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

void BM_TransferLimit_TwoShare10MBps(benchmark::State& state) {
    const qint64 size = LimitedBytes() / 2;
    const QStringList names = {QStringLiteral("a.bin"), QStringLiteral("b.bin")};
    LimitRig rig;
    Cli cli;
    QString error;
    if (!rig.Start({{names[0], size}, {names[1], size}}, error) || !rig.SetMaxRunning(2) ||
        !cli.Start(rig, UsualCli(), Limited(), error)) {
        state.SkipWithError(error.isEmpty() ? "cannot set up" : error.toStdString().c_str());
        return;
    }
    double seconds = 0;
    double firstDone = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& name : names)
            QFile::remove(rig.Path("dl/") + name);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        cli.Send("get --replace --queue a.bin\nget --replace --queue b.bin\n");
        // Each counts as in when its file holds every byte under its own name.
        double done[2] = {0, 0};
        while ((done[0] == 0 || done[1] == 0) && clock.elapsed() < 600000 && cli.Running()) {
            cli.Drain(10);
            for (int i = 0; i < 2; ++i)
                if (done[i] == 0 && QFileInfo(rig.Path("dl/") + names[i]).size() == size)
                    done[i] = double(clock.nsecsElapsed()) / 1e9;
        }
        if (done[0] == 0 || done[1] == 0) {
            state.SkipWithError("the two limited downloads did not both finish");
            return;
        }
        seconds += std::max(done[0], done[1]);
        firstDone += std::min(done[0], done[1]);
    }
    const double iterations = double(state.iterations());
    const double sum = 2.0 * double(size) * iterations / seconds;
    state.counters["sum_MBps"] = sum / 1e6;
    state.counters["sum_of_limit"] = sum / kLimitBytesPerSec;
    // Shared evenly, both end together: the first one's speed over its own run is half the limit.
    state.counters["first_of_half_limit"] = double(size) * iterations / firstDone / (kLimitBytesPerSec / 2);
    state.counters["expected_s"] = 2.0 * double(size) / kLimitBytesPerSec;
    state.SetBytesProcessed(int64_t(2 * size * state.iterations()));
}

void BM_TransferLimit_OffAgainstCompiledOut(benchmark::State& state) {
    const qint64 size = MiBFromEnv("VANTREL_BENCH_TRANSFER_MIB", 1024);
    const QString compiledOut = qEnvironmentVariable("VANTREL_CLI_NO_LIMIT");
    if (compiledOut.isEmpty()) {
        state.SkipWithError(
            "set VANTREL_CLI_NO_LIMIT to a vantrel-cli built with -DVANTREL_NO_RATE_LIMIT=ON");
        return;
    }
    LimitRig rig;
    Cli off;
    Cli out;
    QString error;
    if (!rig.Start({{QStringLiteral("big.bin"), size}}, error) || !off.Start(rig, UsualCli(), {}, error) ||
        !out.Start(rig, compiledOut, {}, error, "home-out")) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    // Taking turns, so that whatever else the machine does weighs on both alike; the medians are compared.
    std::vector<double> offSeconds;
    std::vector<double> outSeconds;
    for (auto _ : state) {
        for (Cli* cli : {&off, &out}) {
            state.PauseTiming();
            QFile::remove(rig.Path("dl/big.bin"));
            state.ResumeTiming();
            QElapsedTimer clock;
            clock.start();
            cli->Send("get --replace big.bin\n");
            const bool done = cli->Await("Downloaded", 600000);
            (cli == &off ? offSeconds : outSeconds).push_back(double(clock.nsecsElapsed()) / 1e9);
            if (!done || QFileInfo(rig.Path("dl/big.bin")).size() != size) {
                state.SkipWithError("an unlimited download failed");
                return;
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double offRate = double(size) / median(offSeconds);
    const double outRate = double(size) / median(outSeconds);
    state.counters["off_MBps"] = offRate / 1e6;
    state.counters["compiled_out_MBps"] = outRate / 1e6;
    state.counters["off_vs_out"] = offRate / outRate;
    // The fastest of each, the runs least disturbed by the rest of the machine, and how far each spread.
    state.counters["best_off_vs_out"] = *std::min_element(outSeconds.begin(), outSeconds.end()) /
                                        *std::min_element(offSeconds.begin(), offSeconds.end());
    const auto spread = [](const std::vector<double>& v) {
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        return *high / *low;
    };
    state.counters["off_spread"] = spread(offSeconds);
    state.counters["out_spread"] = spread(outSeconds);
    state.SetBytesProcessed(int64_t(2 * size * state.iterations()));
}
BENCHMARK(BM_TransferLimit_OffAgainstCompiledOut)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();

// The limited runs are long: only when their size is asked for.
[[maybe_unused]] const bool kLimitedRegistered = [] {
    if (!qEnvironmentVariableIsSet("VANTREL_BENCH_LIMIT_MB") &&
        !qEnvironmentVariableIsSet("VANTREL_BENCH_LIMIT_MIB"))
        return false;
    benchmark::RegisterBenchmark("BM_TransferLimit_Download10MBps", BM_TransferLimit_Download10MBps)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_TransferLimit_TwoShare10MBps", BM_TransferLimit_TwoShare10MBps)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    return true;
}();

} // namespace
