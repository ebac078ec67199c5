// Conversation benchmarks, each beside its reference in the same run:
//  - incoming public chat lines through the session's incoming pass and chat handler, 10,000 and 100,000
//    lines (the time per line must not grow with the number of lines), against decoding the same stream
//    straight from the bytes;
//  - a flood of 1,000 chat lines per second from vantrel-testserver held for 30 seconds, received by the
//    terminal client (backlog and memory sampled every second), against a bare socket logged in as a
//    second user reading the same flood.

#include "BenchSupport.h"
#include "base/ByteOrder.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "features/StandardFeatures.h"
#include "peer/PeerWire.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"
#include "protocol/TransactInternal.h"
#include "protocol/UTransact.h"
#include "support/ScriptedTransactLink.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using namespace BenchSupport;

// Builds chat traffic and measures how fast it is taken in, in two pairs of benchmarks. The first
// pair feeds one generated stream either to a whole CMyApplication over a scripted link or to a
// plain ByteReader walk. The second pair starts the test server, lets a WireUser send the flood,
// and hands Flood a callable that counts what reached the receiving side. Both flood runs thus
// share the sender, the sampling and the report, and differ in who receives. Sockets and processes
// are served by the Qt event loop that Flood runs, so EnsureQt has to come first.
QByteArray ChatTransaction(uint32_t id, const QByteArray& line) {
    QByteArray fields;
    // A field list with one entry: count, id, length, bytes. That is 6 bytes plus the line, whose
    // length must fit in 16 bits.
    ByteWriter(fields).U16(1).U16(Field_Data).U16(uint16_t(line.size())).Bytes(line);
    QByteArray out;
    // The 20-byte header. The size appears twice, as total and as the size of this part, because
    // the transaction is sent in one piece.
    ByteWriter(out)
        .U8(0)
        .U8(0)
        .U16(Tran_ChatMsg)
        .U32(id)
        .U32(0)
        .U32(uint32_t(fields.size()))
        .U32(uint32_t(fields.size()))
        .Bytes(fields);
    return out;
}

QByteArray ChatStream(int lines) {
    QByteArray stream;
    // Only a size hint; the array grows when the lines need more.
    stream.reserve(lines * 64);
    for (int i = 0; i < lines; ++i)
        stream += ChatTransaction(uint32_t(i + 1), "\r       user" + QByteArray::number(i % 97) +
                                                       ":  a line of chat number " + QByteArray::number(i));
    return stream;
}

// Counts what the session shows; everything else is ignored.
class CountingFrontEnd : public CMyFrontEnd {
public:
    // `lines` tells the benchmark when the stream has been shown completely; `characters` gives it
    // a result the optimizer cannot drop.
    long lines = 0;
    long characters = 0;
    void ShowStandardMessage(const QString&, const QString&, int16_t, int16_t, bool) override {}
    // Questions get a fixed answer at once, so the session never waits for a person.
    int AskMessageBox(int16_t, const QStringList&) override { return 1; }
    int AskQuestion(const QString&, const QString&, const QStringList&) override { return 2; }
    int RunWaitWindow(const SMyWaitWindowInfo&) override { return 1; }
    bool CanShowBanner(const SMyBannerInfo&) override { return false; }
    int RunAgreement(const SMyAgreementInfo&) override { return 1; }
    void EndAgreement() override {}
    void ShowToolbarBanner(const SMyBannerInfo&) override {}
    void ShowError(const SError&, const QString&, bool) override {}
    void DrawAttention() override {}
    void PlaySound(int16_t) override {}
    void SetInfoBar(const QString&, const QString&, const QString&) override {}
    void SetWindowTitle(EMyWindowKind, const QString&) override {}
    void ShowConnectionState(EMyConnectionState, uint16_t) override {}
    void ApplyAccess() override {}
    void AppendChat(const QString& text) override {
        // One call counts as one line whatever its text holds, so the benchmark relies on one
        // AppendChat per chat transaction.
        ++lines;
        characters += text.size();
    }
    void ClearChat() override {}
    bool IsChatVisible() override { return true; }
    void ShowUserInfo(uint16_t, const QString&, const QString&) override {}
    void CloseSessionWindows() override {}
    bool RunWizard(const SMyWizardPages&, QString&, uint16_t&) override { return false; }
    void ShowAbout(const QString&) override {}
    void CloseAbout() override {}
    void Quit() override {}
};

void BM_Chat_IncomingLines(benchmark::State& state) {
    EnsureQt();
    // Static, so the directory outlives the single run and serves both stream sizes.
    static QTemporaryDir home;
    ClientHome::SetOverride(home.path());
    const int lines = int(state.range(0));
    const QByteArray stream = ChatStream(lines);
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the application that calls it, so it also outlives it. Both are new in
        // each iteration, so no chat from an earlier one is carried along.
        CountingFrontEnd frontEnd;
        auto app = std::make_unique<CMyApplication>(frontEnd);
        AddStandardFeatures(*app);
        // The link gets a pointer to this state, and the benchmark plays the server by writing
        // into it. It must stay alive as long as the transactor.
        ScriptedTransactLink::State link;
        TTransactObj* t = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&link));
        // The connection is brought up in two steps: the first call runs before the server's
        // handshake answer is there, the second after its eight bytes have been put in.
        UTransact::GetConnectStatus(t);
        link.incoming = QByteArray("TRTP\0\0\0\0", 8);
        UTransact::GetConnectStatus(t);
        link.incoming = stream;
        // The stream replaces the handshake bytes, so reading has to start again at its beginning.
        link.readPos = 0;
        // The session is taken over as already logged in, which keeps login out of the
        // measurement. 190 is also the version number WireUser sends.
        app->AdoptTransactor(t, kConn_Established | kConn_LoggedIn, 190);
        state.ResumeTiming();

        // Passes as the transport's notifications would cause them, until every line is shown.
        for (int pass = 0; frontEnd.lines < lines && pass < lines; ++pass)
            app->ProcessIncomingData();

        state.PauseTiming();
        // The loop above gives up after `lines` passes, so a session that stops showing text ends
        // here with an error and not in an endless loop.
        if (frontEnd.lines != lines) state.SkipWithError("not every chat line was shown");
        benchmark::DoNotOptimize(frontEnd.characters);
        // Destroyed while the clock is stopped and before the events are processed, so what the
        // session left in the queue does not run into the next iteration.
        app.reset();
        QCoreApplication::processEvents(); // the messages the session posted to itself
        state.ResumeTiming();
    }
    // Counting lines and not passes makes the rates for 10,000 and 100,000 lines directly
    // comparable.
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_Chat_IncomingLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reference: the same stream walked header by header, each line decoded to text.
void BM_Chat_Reference_DecodeStream(benchmark::State& state) {
    const int lines = int(state.range(0));
    const QByteArray stream = ChatStream(lines);
    for (auto _ : state) {
        long characters = 0;
        ByteReader in(stream);
        while (in.Has(20)) {
            // The size is the last header field, at bytes 16 to 19, so everything before it is
            // passed over.
            in.Skip(16);
            const uint32_t size = in.ReadU32();
            // A second reader walks the fields while `in` stays at the start of the body.
            // Skip(size) below then reaches the next header however far the field walk got.
            ByteReader fields(in.Current(), size);
            const uint16_t count = fields.ReadU16();
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t id = fields.ReadU16();
                const uint16_t n = fields.ReadU16();
                if (id == Field_Data)
                    characters +=
                        MacToQString(QByteArray(reinterpret_cast<const char*>(fields.Current()), n)).size();
                fields.Skip(n);
            }
            in.Skip(size);
        }
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_Chat_Reference_DecodeStream)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- a flood from the test server -----------------------------------------------------------------------

long RssKb(qint64 pid) {
    // Gives 0 when the process is gone or the line is missing. A line "VmRSS:   5120 kB" gives
    // 5120.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+)"));
    const QRegularExpressionMatch m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : 0;
}

// A guest speaking the protocol itself: the flood's source, and the reference reader.
class WireUser {
public:
    bool Login(uint16_t port, const QByteArray& name) {
        fSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!fSocket.waitForConnected(5000)) return false;
        fSocket.write(QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
        while (fBuffer.size() < 8 && fSocket.waitForReadyRead(5000))
            fBuffer += fSocket.readAll();
        if (!fBuffer.startsWith("TRTP")) return false;
        // Only the handshake answer is removed; bytes that arrived behind it already belong to
        // transactions.
        fBuffer.remove(0, 8);
        QByteArray version;
        ByteWriter(version).U16(190);
        // Neither request's reply is awaited. Whatever the server answers is left for CountChat,
        // which passes over other transaction types, so a true result means the handshake worked,
        // not that the login was accepted.
        Send(Tran_Login, Field(Field_Version, version, 1));
        Send(Tran_Agreed, Field(Field_UserName, name, 1));
        fSocket.waitForBytesWritten(2000);
        return true;
    }
    void Chat(const QByteArray& line) { Send(Tran_ChatSend, Field(Field_Data, line, 1)); }
    // Counts the chat lines that arrived so far.
    long CountChat() {
        // Takes what has arrived without blocking, so the event loop must run between calls for
        // more to come in.
        fBuffer += fSocket.readAll();
        for (;;) {
            if (fBuffer.size() < 20) break;
            ByteReader in(fBuffer);
            in.Skip(2);
            const uint16_t type = in.ReadU16();
            in.Skip(12);
            const uint32_t size = in.ReadU32();
            // An incomplete transaction stays in the buffer with its header, since the reader
            // removes nothing, and is parsed afresh on the next call.
            if (fBuffer.size() < qsizetype(20 + size)) break;
            if (type == Tran_ChatMsg) ++fChat;
            fBuffer.remove(0, qsizetype(20 + size));
        }
        // The total since login, not the number since the last call; Flood subtracts it from the
        // total sent.
        return fChat;
    }
    void Flush() { fSocket.flush(); }

private:
    static QByteArray Field(uint16_t id, const QByteArray& data, uint16_t count) {
        QByteArray out;
        // The count is written in front of the one field, so the result is already a complete
        // request body.
        ByteWriter(out).U16(count).U16(id).U16(uint16_t(data.size())).Bytes(data);
        return out;
    }
    void Send(uint16_t type, const QByteArray& data) {
        const uint32_t size = uint32_t(data.size());
        fSocket.write(PeerWire::EncodeHeader({0, 0, type, ++fId, 0, size, size}) + data);
    }

    QTcpSocket fSocket;
    QByteArray fBuffer;
    uint32_t fId = 0;
    long fChat = 0;
};

// Together these two make 30,000 lines per flood.
constexpr int kFloodSeconds = 30;
constexpr int kLinesPerSecond = 1000;

// Backlog is lines sent minus lines received. The maximum comes from the samples during the flood,
// the last value from after the drain.
struct FloodResult {
    long sent = 0;
    long received = 0;
    long maxBacklog = 0;
    long lastBacklog = 0;
    long rssStartKb = 0;
    long rssEndKb = 0;
};

// Sends ten lines every 10 ms for the flood's duration, sampling `received` once a second.
FloodResult Flood(WireUser& source, const std::function<long()>& received,
                  const std::function<long()>& rssKb) {
    FloodResult r;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Catch up to the wall clock so the rate holds even when a tick comes late.
        const long due = std::min<long>(long(clock.elapsed()) * kLinesPerSecond / 1000,
                                        long(kFloodSeconds) * kLinesPerSecond);
        // With 240 lines sent and 250 ms gone, `due` is 250 and ten lines go out. The cap in `due`
        // keeps a late last tick from sending more than the planned total.
        while (r.sent < due)
            source.Chat("flood line " + QByteArray::number(++r.sent));
        source.Flush();
        // A hundred ticks of 10 ms are nominally one second; late ticks stretch the sampling
        // interval but not the sending rate.
        if (++ticks % 100 == 0) {
            const long backlog = r.sent - received();
            r.maxBacklog = std::max(r.maxBacklog, backlog);
            if (r.rssStartKb == 0 && ticks == 200) r.rssStartKb = rssKb(); // after two seconds of warm-up
        }
        // The end is taken from the clock, not from the tick count, so late ticks do not lengthen
        // the flood.
        if (clock.elapsed() >= kFloodSeconds * 1000) loop.quit();
    });
    tick.start(10);
    // Besides the timer, this loop moves the socket data on which sender and receiver depend.
    loop.exec();
    // What is still on its way after the last second.
    QElapsedTimer drain;
    drain.start();
    // Ends as soon as everything has arrived, or after two seconds; what is missing then is
    // reported as the last backlog.
    while (received() < r.sent && drain.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    r.received = received();
    r.lastBacklog = r.sent - r.received;
    r.rssEndKb = rssKb();
    return r;
}

void Report(benchmark::State& state, const FloodResult& r) {
    state.counters["lines_sent"] = double(r.sent);
    state.counters["lines_received"] = double(r.received);
    state.counters["max_backlog"] = double(r.maxBacklog);
    state.counters["backlog_after_drain"] = double(r.lastBacklog);
    state.counters["rss_start_kb"] = double(r.rssStartKb);
    state.counters["rss_end_kb"] = double(r.rssEndKb);
}

void BM_ChatFlood_Cli(benchmark::State& state) {
    EnsureQt();
    TestServerProcess server;
    QString error;
    if (!server.Start(error, {QStringLiteral("--local")})) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess cli;
        // The client is told to wait 40 seconds, longer than the flood and its drain together, so
        // it does not leave while lines are still coming.
        cli.start(Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli")),
                  {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"), QStringLiteral("--name"),
                   QStringLiteral("reader"), QStringLiteral("-c"),
                   QStringLiteral("wait %1").arg(kFloodSeconds + 10),
                   QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        QByteArray pending;
        long received = 0;
        const auto count = [&] {
            pending += cli.readAllStandardOutput();
            // Only complete lines are searched. Without a newline `cut` is 0 and everything stays
            // pending, so a "flood line" split between two reads is still counted, and counted
            // once.
            const int cut = int(pending.lastIndexOf('\n')) + 1;
            received += pending.left(cut).count("flood line ");
            pending.remove(0, cut);
            return received;
        };
        QElapsedTimer wait;
        wait.start();
        // Lines sent before the client is connected would not reach it and would look like
        // backlog, so the flood holds off for this message.
        while (!pending.contains("Connected to") && wait.elapsed() < 10000 && cli.waitForReadyRead(200))
            pending += cli.readAllStandardOutput();
        // The startup output has served its purpose; counting begins with an empty buffer.
        pending.clear();
        WireUser source;
        if (!source.Login(server.Port(), "flooder")) {
            state.SkipWithError("flood source could not log in");
            return;
        }
        // Memory is read from the client's process, not from this one.
        const FloodResult r = Flood(source, count, [&] { return RssKb(cli.processId()); });
        Report(state, r);
        // The client would otherwise sit out the rest of its wait command.
        cli.kill();
        cli.waitForFinished(3000);
    }
}
// A fixed single iteration, because one flood already lasts over 30 seconds.
BENCHMARK(BM_ChatFlood_Cli)->Unit(benchmark::kSecond)->Iterations(1);

// Reference: a bare socket logged in as a second user counts the same flood (memory is this process's).
void BM_ChatFlood_Reference_BareSocket(benchmark::State& state) {
    EnsureQt();
    TestServerProcess server;
    QString error;
    if (!server.Start(error, {QStringLiteral("--local")})) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        WireUser reader, source;
        // The reader logs in first, so that it is already connected when the source starts to
        // send.
        if (!reader.Login(server.Port(), "reader") || !source.Login(server.Port(), "flooder")) {
            state.SkipWithError("could not log in");
            return;
        }
        const FloodResult r = Flood(
            source, [&] { return reader.CountChat(); },
            [] { return RssKb(QCoreApplication::applicationPid()); });
        Report(state, r);
    }
}
BENCHMARK(BM_ChatFlood_Reference_BareSocket)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
