#pragma once
// The listing of one tracker: its own connection to the tracker's port, the greeting, then batches of
// server records until the tracker's total has arrived.

#include "client/CMyTask.h"
#include "servers/TrackerProtocol.h"

#include <QByteArray>
#include <QTimer>

struct TTransportObj;
class CMyTracker;

class CMyGetTrackServListTask : public CMyTask {
public:
    // A tracker that sends nothing for this long is given up.
    static constexpr int kIdleTimeoutMs = 60000;

    CMyGetTrackServListTask(CMyTracker& tracker, const QByteArray& address, const QByteArray& trackerName,
                            uint16_t trackerId, const QByteArray& login, const QByteArray& password);
    ~CMyGetTrackServListTask() override;

    void Process() override;
    QByteArray GetShortDesc() override;
    uint16_t TrackerId() const { return fTrackerId; }
    bool WasRefused() const { return fRefused; }
    const CMyTrackerReplyReader& Reader() const { return fReader; }

private:
    void StartConnect();
    void ReceiveAvailable();

    CMyTracker& fTracker;
    QByteArray fAddress;
    QByteArray fName;
    uint16_t fTrackerId;
    // The listing request carries neither; they are kept with the task for trackers that will want them.
    QByteArray fLogin;
    QByteArray fPassword;
    TTransportObj* fTransport = nullptr;
    CMyTrackerReplyReader fReader;
    std::vector<SMyTrackedServer> fArrived; // records of the bytes at hand, handed on together
    bool fRefused = false;
    bool fTimedOut = false;
    QTimer fIdleTimer;
};
