// The event loop for transport tests: an application for unit_protocol, and running the loop until a
// condition holds or for a while.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace EventLoopSupport {

inline void ensureApp() {
    static int argc = 1;
    static char name[] = "unit_protocol";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Says whether `done` held before `ms` passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the loop run for `ms`, for what must not happen in that time.
inline void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace EventLoopSupport
