// A later launch hands its items to the program already running for the same client home, and to no other.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "unit_platform";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TEST(SingleInstance, LaterLaunchHandsItsItemsToTheRunningProgram) {
    EnsureApp();
    QTemporaryDir runtime, homeA, homeB;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    CMySingleInstance running(homeA.path());
    QStringList received;
    ASSERT_TRUE(running.Listen([&](const QStringList& items) { received = items; }));

    // The second launch runs its own socket calls; the running one answers from the event loop, so the
    // hand-over is made from a thread of its own here.
    const QStringList items{QStringLiteral("vantrel://guest@example.org/Files/Uploads"),
                            QStringLiteral("/home/me/Office.vbm")};
    bool handed = false;
    QThread* launch = QThread::create([&] { handed = CMySingleInstance(homeA.path()).HandOver(items); });
    launch->start();
    QElapsedTimer timer;
    timer.start();
    while (!launch->isFinished() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    launch->wait();
    delete launch;
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, items);
    EXPECT_EQ(QFile::permissions(running.SocketPath()) & (QFileDevice::ReadOther | QFileDevice::WriteOther),
              0);

    // Another client home is another program: nobody takes its items.
    EXPECT_FALSE(CMySingleInstance(homeB.path()).HandOver(items, 500));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, SocketOfAProgramThatIsGoneIsReplaced) {
    EnsureApp();
    QTemporaryDir runtime, home;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    CMySingleInstance first(home.path());
    // A stale file where the socket goes, as a crashed program leaves it.
    QFile stale(first.SocketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_FALSE(first.HandOver({QStringLiteral("x")}, 300));
    EXPECT_TRUE(first.Listen([](const QStringList&) {}));
    qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
