/*
 * Implements the timer interface with QTimer, so callbacks need a running event loop in the thread
 * that made the timer.
 */
#include "client/CMyTimer.h"

#include <QObject>
#include <QTimer>

namespace {

class CMyQtTimer final : public CMyTimer {
public:
    explicit CMyQtTimer(std::function<void()> onFire) {
        // The timer is also the context object, so the connection and its callback go away with
        // it.
        QObject::connect(&fTimer, &QTimer::timeout, &fTimer, std::move(onFire));
    }
    void Start(unsigned long ms, bool repeating) override {
        fTimer.setSingleShot(!repeating);
        fTimer.start(int(ms));
    }
    void Stop() override { fTimer.stop(); }
    bool IsRunning() const override { return fTimer.isActive(); }

private:
    QTimer fTimer;
};

class CMyQtTimerSource final : public CMyTimerSource {
public:
    std::unique_ptr<CMyTimer> NewTimer(std::function<void()> onFire) override {
        return std::make_unique<CMyQtTimer>(std::move(onFire));
    }
};

} // namespace

CMyTimerSource& CMyTimerSource::Default() {
    // Built on first use and shared by all callers.
    static CMyQtTimerSource source;
    return source;
}
