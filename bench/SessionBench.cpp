// Session benchmarks, each beside its reference in the same run:
//  - loading a list of 10,000 online users into the users model, against decoding the same records into a
//    plain vector;
//  - the terminal client's whole run from start to logged in (and out again), against a bare TCP connect
//    and protocol handshake to the same server.

#include "BenchSupport.h"
#include "base/ByteOrder.h"
#include "client/CMyUserListView.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"

#include <QByteArray>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace BenchSupport;

constexpr int kUsers = 10000;

QByteArray UserListBlock() {
    QByteArray fields;
    ByteWriter w(fields);
    for (int i = 0; i < kUsers; ++i) {
        const QByteArray name = "user-" + QByteArray::number(i) + "-of-the-benchmark";
        w.U16(Field_UserNameWithInfo).U16(uint16_t(8 + name.size()));
        w.U16(uint16_t(i + 1))
            .U16(uint16_t(128 + i % 50))
            .U16(uint16_t(i % 4))
            .U16(uint16_t(name.size()))
            .Bytes(name);
    }
    QByteArray block;
    ByteWriter(block).U16(uint16_t(kUsers)).Bytes(fields);
    return block;
}

void BM_UserList_LoadModel(benchmark::State& state) {
    const QByteArray bytes = UserListBlock();
    TFieldDataPtr block(UFieldData::NewFromBytes(bytes.constData(), unsigned(bytes.size())));
    for (auto _ : state) {
        CMyUserListView view;
        view.AddListFromFields(block.get());
        benchmark::DoNotOptimize(view.GetItemCount());
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_UserList_LoadModel)->Unit(benchmark::kMillisecond);

// Reference: the same records walked and decoded straight from the bytes into a vector.
void BM_UserList_Reference_DecodeToVector(benchmark::State& state) {
    const QByteArray bytes = UserListBlock();
    for (auto _ : state) {
        std::vector<SMyUserListItem> users;
        users.reserve(kUsers);
        ByteReader in(bytes);
        const uint16_t count = in.ReadU16();
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t id = in.ReadU16();
            const uint16_t size = in.ReadU16();
            SMyUserListItem item;
            if (id == Field_UserNameWithInfo) CMyUserListView::DecodeUserRecord(in.Current(), size, item);
            in.Skip(size);
            users.push_back(std::move(item));
        }
        benchmark::DoNotOptimize(users.data());
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_UserList_Reference_DecodeToVector)->Unit(benchmark::kMillisecond);

// --- the terminal client against vantrel-testserver
// -----------------------------------------------------------

void BM_Cli_StartToLoggedIn(benchmark::State& state) {
    EnsureQt();
    TestServerProcess server;
    QString error;
    if (!server.Start(error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QString cli = Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli"));
    QTemporaryDir home;
    for (auto _ : state) {
        // The whole process: start, connect, log in, agree, fetch the users, disconnect, exit.
        QProcess process;
        process.start(cli,
                      {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"), QStringLiteral("-c"),
                       QStringLiteral("quit"), QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            state.SkipWithError("vantrel-cli did not log in");
            return;
        }
    }
}
BENCHMARK(BM_Cli_StartToLoggedIn)->Unit(benchmark::kMillisecond)->Iterations(20);

// Reference: a bare TCP connect and the 12/8-byte handshake to the same server.
void BM_Cli_Reference_BareConnectAndHandshake(benchmark::State& state) {
    EnsureQt();
    TestServerProcess server;
    QString error;
    if (!server.Start(error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
        if (!socket.waitForConnected(5000)) {
            state.SkipWithError("connect failed");
            return;
        }
        socket.write(QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
        QByteArray reply;
        while (reply.size() < 8 && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        if (!reply.startsWith("TRTP")) {
            state.SkipWithError("no handshake reply");
            return;
        }
        socket.abort();
    }
}
BENCHMARK(BM_Cli_Reference_BareConnectAndHandshake)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
