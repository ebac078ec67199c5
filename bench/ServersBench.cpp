// The Servers window's search as the user types: every keystroke filters a tree of 10,000 servers under
// one tracker (terms split, each name and description searched, the visible rows rebuilt), against a
// plain substring scan of the same lower-cased names and descriptions for the same text. Goal: at most
// twice the time of the scan.

#include "servers/ServerTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const char* const kWords[] = {"music", "jazz", "games", "retro", "art",    "chat",  "files", "mac",
                              "linux", "news", "club",  "city",  "photos", "hotel", "radio", "zone"};

std::vector<SMyServerInfo> MakeServers(int count) {
    std::vector<SMyServerInfo> servers;
    servers.reserve(size_t(count));
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int i = 0; i < count; ++i) {
        SMyServerInfo server;
        server.ip = {10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        server.port = 5500;
        server.users = uint16_t(next() % 200);
        server.name = QByteArray(kWords[next() % 16]) + ' ' + QByteArray(kWords[next() % 16]).toUpper() +
                      ' ' + QByteArray::number(i);
        server.description = "The " + QByteArray(kWords[next() % 16]) + " server of the " +
                             QByteArray(kWords[next() % 16]) + " people, open day and night";
        servers.push_back(server);
    }
    return servers;
}

// What the user types, one keystroke at a time.
QStringList Keystrokes() {
    const QString typed = QStringLiteral("music -jazz");
    QStringList texts;
    for (int n = 1; n <= typed.size(); ++n)
        texts << typed.left(n);
    return texts;
}

void BM_Servers_FilterPerKeystroke(benchmark::State& state) {
    CMyServerTreeModel tree;
    tree.AddTopRow(1, "Tracker");
    tree.AddServers(1, MakeServers(int(state.range(0))));
    const QStringList keystrokes = Keystrokes();
    size_t visible = 0;
    for (auto _ : state) {
        for (const QString& text : keystrokes) {
            tree.SetFilter(text);
            visible += tree.VisibleServerCount(1);
        }
        tree.SetFilter({});
    }
    benchmark::DoNotOptimize(visible);
    state.SetItemsProcessed(int64_t(state.iterations()) * keystrokes.size());
}
BENCHMARK(BM_Servers_FilterPerKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

// The reference: the typed text as one substring, looked for in each lower-cased name and description.
void BM_Servers_Reference_SubstringScan(benchmark::State& state) {
    std::vector<SMyServerInfo> servers = MakeServers(int(state.range(0)));
    std::vector<QByteArray> names, descriptions;
    for (const SMyServerInfo& s : servers) {
        names.push_back(s.name.toLower());
        descriptions.push_back(s.description.toLower());
    }
    const QStringList keystrokes = Keystrokes();
    size_t matched = 0;
    for (auto _ : state) {
        for (const QString& text : keystrokes) {
            const QByteArray needle = text.toLower().toLatin1();
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].contains(needle) || descriptions[i].contains(needle)) ++matched;
        }
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(int64_t(state.iterations()) * keystrokes.size());
}
BENCHMARK(BM_Servers_Reference_SubstringScan)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
