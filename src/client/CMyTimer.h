#pragma once
// Timers of the application and its tasks. The session logic asks a timer source for its timers so that
// tests can run them on a fake clock; the program uses QTimers on the event loop.

#include <functional>
#include <memory>

class CMyTimer {
public:
    virtual ~CMyTimer() = default;
    // (Re)starts the timer; a running period is replaced.
    virtual void Start(unsigned long ms, bool repeating) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

class CMyTimerSource {
public:
    virtual ~CMyTimerSource() = default;
    // A stopped timer that calls `onFire` from the event loop each time it expires.
    virtual std::unique_ptr<CMyTimer> NewTimer(std::function<void()> onFire) = 0;

    // QTimer-based source used by the programs.
    static CMyTimerSource& Default();
};
