/*
 * Everything runs on one thread: waiting means turning the Qt event loop by hand until a condition
 * holds, so the in-process server, the session and the windows all advance inside WaitFor and
 * Pump. Reactions to modal windows are timers armed beforehand, which also fire in a modal
 * window's nested loop. The fixture sets the client home first, builds the front end before the
 * session that refers to it, and takes them down in reverse, deleting leftover timers first.
 */
#include "GuiTestSupport.h"
#include "features/StandardFeatures.h"

#include "platform/ClientHome.h"
#include "ui/CMyWindow.h"
#include "ui/MessageWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMediaFormat>
#include <QTimer>
#include <cmath>

// The condition is tested before the clock, so one that already holds returns without handling an
// event, and each pass tests it once more before giving up.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

QAbstractButton* FindButton(QWidget* window, const QString& text) {
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        QString label = b->text();
        label.remove(QLatin1Char('&'));
        if (label == text && b->isVisible() && b->isEnabled()) return b;
    }
    return nullptr;
}

// The timer is named like those of WhenModal so that TearDown finds it as well.
void WhenTrue(std::function<bool()> condition, std::function<void()> act, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("WhenModal"));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, condition, act, timeoutMs] {
        const bool holds = condition();
        if (!holds && clock->elapsed() < timeoutMs) return;
        // Stopped before `act` runs: `act` may open a nested event loop, in which a running timer
        // would fire again.
        timer->stop();
        timer->deleteLater();
        if (holds) act();
    });
    timer->start();
}

void WhenModal(std::function<void(QWidget* modal)> act, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("WhenModal"));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, act, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        // While the splash is the active modal window the timer keeps polling, so a window that
        // follows it is still caught.
        const bool ours = modal && modal->isVisible() && KindOf(modal) != EMyUIKind::About;
        if (!ours && clock->elapsed() < timeoutMs) return;
        timer->stop();
        timer->deleteLater();
        if (ours) act(modal);
    });
    timer->start();
}

// `seen` is written later, from the event loop, so it must outlive the wait. Without a matching
// button the window stays open, as the timer serves only once.
void AnswerModal(const QString& text, QString* seen) {
    WhenModal([text, seen](QWidget* modal) {
        if (seen) *seen = modal->windowTitle();
        if (QAbstractButton* b = FindButton(modal, text)) b->click();
    });
}

void GuiTest::SetUp() {
    ASSERT_TRUE(home.isValid());
    ClientHome::SetOverride(home.path());
    ASSERT_TRUE(server.Start());
}

void GuiTest::CreateProgram(bool withPrefs) {
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    if (withPrefs) {
        app->Prefs().SetUserName("tester");
        SMyPrefsWindowState state;
        state.main = {true, true, {40, 40, 500, 160}};
        state.tasks = {true, true, {40, 220, 360, 420}};
        state.chat = {true, true, {400, 40, 900, 360}};
        state.users = {true, true, {400, 400, 700, 700}};
        app->Prefs().WritePrefs(state);
    }
}

void GuiTest::StartProgram(bool withPrefs) {
    CreateProgram(withPrefs);
    app->StartUp();
    // The splash goes after a second; the tests need not wait for it.
    Pump(50);
    frontEnd->CloseAbout();
}

void GuiTest::ConnectAndAgree() {
    // Armed before connecting, because the agreement appears while the WaitFor below turns the
    // event loop.
    AnswerModal(QStringLiteral("Agree"));
    app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    ASSERT_TRUE(WaitFor([&] { return app->GetUserListView().GetItemCount() >= int(server.users.size()); }));
}

void GuiTest::TearDown() {
    // An answer still waiting belongs to this test only.
    for (QTimer* t : qApp->findChildren<QTimer*>(QStringLiteral("WhenModal"), Qt::FindDirectChildrenOnly))
        delete t;
    // The session holds a reference to the front end, so it goes first.
    app.reset();
    frontEnd.reset();
    // A message window outlives the program that showed it: one left open would be taken for the next
    // test's message.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* message = qobject_cast<CMyMessageWin*>(w); message && message->isVisible())
            message->ForceClose();
    ClientHome::SetOverride({});
}

QByteArray ToneWav(int seconds) {
    constexpr int kRate = 8000;
    auto le = [](uint32_t v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * i));
        return out;
    };
    QByteArray pcm;
    // The cast to uint32_t extends the sign, and `le` keeps the low two bytes: -2 becomes FE FF.
    for (int i = 0; i < kRate * seconds; ++i)
        pcm += le(uint32_t(int16_t(6000 * std::sin(i * 2 * M_PI * 440 / kRate))), 2);
    // The RIFF size leaves out its own first 8 bytes: one second gives 16000 data bytes, a size of
    // 16036 and a file of 16044.
    return "RIFF" + le(uint32_t(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(uint32_t(pcm.size()), 4) +
           pcm;
}

bool PlayerPlaysWav() {
    return QMediaFormat().supportedFileFormats(QMediaFormat::Decode).contains(QMediaFormat::Wave);
}
