#pragma once
// The listing of one tracker: its own connection to the tracker's port, the greeting, then batches of
// server records until the tracker's total has arrived.

#include "client/CMyTask.h"
#include "servers/TrackerProtocol.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTimer>

struct TTransportObj;
class CMyTracker;

// What one listing may take. A tracker decides how long it talks and what it sends, so a listing ends by
// its own limits: an overall deadline, a time without any byte, and how much it accepts that lists no
// server (a tracker sending empty batches forever would otherwise never end).
struct SMyListingLimits {
    int deadlineMs = 120000;
    int idleMs = 60000;
    uint32_t batchesWithoutServers = 64;
    uint64_t bytesWithoutServers = uint64_t(1) << 20;

    // The defaults, with the two times taken from VANTREL_TRACKER_DEADLINE_MS and VANTREL_TRACKER_IDLE_MS
    // when they hold a positive number of milliseconds.
    static SMyListingLimits FromEnvironment();
};

class CMyGetTrackServListTask : public CMyTask {
public:
    CMyGetTrackServListTask(CMyApplication& app, CMyTracker& tracker, const QByteArray& address,
                            const QByteArray& trackerName, uint16_t trackerId, const QByteArray& login,
                            const QByteArray& password);
    ~CMyGetTrackServListTask() override;

    void Process() override;
    QByteArray GetShortDesc() override;
    uint16_t TrackerId() const { return fTrackerId; }
    bool WasRefused() const { return fRefused; }
    const CMyTrackerReplyReader& Reader() const { return fReader; }

private:
    void StartConnect();
    void ReceiveAvailable();
    // Whether the tracker has used up what a listing may take from it.
    bool SentTooMuchWithoutServers() const;
    const QByteArray& ShownName() const { return fName.isEmpty() ? fAddress : fName; }
    // Tells the user why the listing was stopped, then ends the task as failed (the row reads "Closed").
    [[noreturn]] void StopListing(const QByteArray& why);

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
    SMyListingLimits fLimits;
    bool fRefused = false;
    bool fTimedOut = false;
    QTimer fIdleTimer;
    QDeadlineTimer fDeadline;
    QTimer fDeadlineTimer; // wakes the task when the deadline passes in silence
};
