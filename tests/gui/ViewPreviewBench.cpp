// Viewing a 50 MB text file: the time from the View command to the first painted text preview, against
// the time until the first 71680 bytes of the same preview have arrived on its transfer connection and
// reached the window (the least any preview must wait). Both are taken from the same view in the same
// run against an in-process test server over 127.0.0.1; the counter "ratio" is the figure to watch.
#include "client/CMyApplication.h"
#include "client/Prefs.h"
#include "features/StandardFeatures.h"
#include "files/CMyFiles.h"
#include "files/ViewTask.h"
#include "peer/VantrelServer.h"
#include "platform/ClientHome.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr qint64 kFileSize = 50ll * 1024 * 1024;

// A view window that notes when the whole preview was handed to it and when it was first painted.
class TimedViewWin : public CMyViewFileWin {
public:
    TimedViewWin(CMyViewedFile& file, QElapsedTimer& clock) : CMyViewFileWin(file), fClock(clock) {
        findChild<QPlainTextEdit*>()->viewport()->installEventFilter(this);
    }
    void ShowText(const QByteArray& text) override {
        CMyViewFileWin::ShowText(text);
        if (text.size() > kTextPreviewLimit && arrivedNs < 0) arrivedNs = fClock.nsecsElapsed();
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && arrivedNs >= 0 && paintedNs < 0)
            paintedNs = fClock.nsecsElapsed();
        return CMyViewFileWin::eventFilter(object, event);
    }
    qint64 arrivedNs = -1;
    qint64 paintedNs = -1;

private:
    QElapsedTimer& fClock;
};

class TimedViewFrontEnd : public CMyQtViewFrontEnd {
public:
    explicit TimedViewFrontEnd(QElapsedTimer& clock) : fClock(clock) {}
    CMyViewPane* NewViewPane(CMyViewedFile& file) override {
        last = new TimedViewWin(file, fClock);
        return last;
    }
    TimedViewWin* last = nullptr;

private:
    QElapsedTimer& fClock;
};

bool Pump(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ViewText50MB_FirstPaintVsFirst70KB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    {
        QFile f(root + QStringLiteral("/big.txt"));
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the test file");
            return;
        }
        const QByteArray line = QByteArray(99, 'v') + '\r';
        QByteArray block;
        while (block.size() < 1024 * 1024)
            block += line;
        for (qint64 written = 0; written < kFileSize; written += block.size())
            f.write(block.left(qsizetype(std::min<qint64>(block.size(), kFileSize - written))));
    }
    ClientHome::SetOverride(dir.filePath(QStringLiteral("home")));
    ServerConfig config;
    config.root = root;
    config.agreement.reset();
    ServerAccount user;
    user.login = "bench";
    user.password = "pw";
    VantrelServer::ParsePrivileges("all", user.access);
    config.accounts.push_back(user);
    VantrelServer server(config);
    if (!server.Listen(0, QHostAddress::LocalHost)) {
        state.SkipWithError("the test server did not start");
        return;
    }
    auto frontEnd = std::make_unique<CMyQtFrontEnd>();
    auto app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    QElapsedTimer clock;
    TimedViewFrontEnd views(clock);
    app->Files().Views().SetFrontEnd(&views);
    app->DoConnect("127.0.0.1:" + QByteArray::number(server.Port()), {}, "bench", "pw", false, false, false);
    if (!Pump([&] { return app->IsConnected(); }, 10000)) {
        state.SkipWithError("no login");
        return;
    }
    double arrived = 0, painted = 0;
    for (auto _ : state) {
        views.last = nullptr;
        clock.start();
        app->Files().Views().DoFileView("big.txt", {}, 0x54455854, 0, 0);
        if (!Pump([&] { return views.last && views.last->paintedNs >= 0; }, 60000)) {
            state.SkipWithError("the preview was not painted");
            break;
        }
        state.SetIterationTime(double(views.last->paintedNs) / 1e9);
        arrived += double(views.last->arrivedNs) / 1e6;
        painted += double(views.last->paintedNs) / 1e6;
        // The rest of the file still arrives; the next view starts once this one is over.
        Pump(
            [&] {
                for (CMyTask* t : app->GetTasks())
                    if (dynamic_cast<CMyViewFileTask*>(t) && !t->fFinished) return false;
                return true;
            },
            120000);
        views.last->close();
        Pump([] { return false; }, 50);
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_70KB_ms"] = arrived / n;
    state.counters["first_paint_ms"] = painted / n;
    state.counters["ratio"] = arrived > 0 ? painted / arrived : 0;
    app->Files().Views().SetFrontEnd(nullptr);
    app.reset();
    frontEnd.reset();
    ClientHome::SetOverride({});
}
BENCHMARK(BM_ViewText50MB_FirstPaintVsFirst70KB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

} // namespace
