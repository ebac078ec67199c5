// Appending chat lines to the public chat window: the cost per line must not grow with the transcript, so
// 100,000 lines take about ten times as long as 10,000 (the reported BigO fit and the two timings show it).
#include "ui/CMyChatView.h"
#include "ui/CMyPublicChatWin.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

void BM_AppendChatLines(benchmark::State& state) {
    const int lines = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<CMyPublicChatWin>();
        window->show();
        QApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < lines; ++i)
            window->Transcript()->Append(
                QStringLiteral("\r        Quinn:  line %1 of the benchmark chat").arg(i));
        QApplication::processEvents();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(lines);
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_AppendChatLines)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
