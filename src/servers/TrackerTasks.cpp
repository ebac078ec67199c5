/*
 * Connects to one tracker, requests its server list and hands the records to the CMyTracker as
 * they arrive. The work advances in Process, whose stages connect, send the request and receive,
 * each falling into the next when there is nothing to wait for. Transport messages go to the
 * application and the two timers schedule a pass, so the time and volume limits take effect on the
 * next run of Process. A failed connection is shown in the tracker's row and ends quietly, while a
 * failure after that leaves Process as an SError.
 */
#include "servers/TrackerTasks.h"

#include "base/SError.h"
#include "client/CMyApplication.h"
#include "crypto/VTCrypt.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"
#include "servers/CMyTracker.h"

#include <algorithm>

namespace {

// `context` is the application the listing works for.
void TransportMessage(void* context, void*, unsigned long msg, const void*, unsigned long) {
    auto* app = static_cast<CMyApplication*>(context);
    app->RunGuarded([&] { app->HandleMessage(uint16_t(msg), {}); });
}

// Bytes taken from the connection in one pass; the rest waits for the next.
constexpr unsigned long kReceivePerPass = 256 * 1024;

// Unset, non-numeric, zero and negative values all give the fallback.
int PositiveMsFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(name, &ok);
    return ok && ms > 0 ? ms : fallback;
}

QByteArray SecondsText(int ms) {
    // Rounds up, so 1500 ms reads "2 seconds" and 1 ms reads "1 second"; the lower bound keeps a
    // zero from reading "0 seconds".
    const int seconds = std::max(1, (ms + 999) / 1000);
    return QByteArray::number(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

SMyListingLimits SMyListingLimits::FromEnvironment() {
    SMyListingLimits limits;
    limits.deadlineMs = PositiveMsFromEnvironment("VANTREL_TRACKER_DEADLINE_MS", limits.deadlineMs);
    limits.idleMs = PositiveMsFromEnvironment("VANTREL_TRACKER_IDLE_MS", limits.idleMs);
    return limits;
}

// The reader's callback holds `this` and only queues records in fArrived; ReceiveAvailable hands
// them on after each Feed. The limits are copied here, so a later change in the tracker does not
// reach a listing already made.
CMyGetTrackServListTask::CMyGetTrackServListTask(CMyApplication& app, CMyTracker& tracker,
                                                 const QByteArray& address, const QByteArray& trackerName,
                                                 uint16_t trackerId, const QByteArray& login,
                                                 const QByteArray& password)
    : CMyTask(app,
              trackerName.isEmpty() ? QByteArray("Listing tracker...")
                                    : "Listing tracker: " + trackerName + "...",
              true),
      fTracker(tracker), fAddress(address), fName(trackerName), fTrackerId(trackerId), fLogin(login),
      fPassword(password), fReader([this](const SMyTrackedServer& server) { fArrived.push_back(server); }),
      fLimits(tracker.ListingLimits()) {
    fIdleTimer.setSingleShot(true);
    // The flag is a note for the next pass, which drops it again if bytes have turned up
    // meanwhile. The deadline timer below needs no flag, because Process asks fDeadline itself.
    QObject::connect(&fIdleTimer, &QTimer::timeout, &fIdleTimer, [this] {
        fTimedOut = true;
        App().ScheduleTaskProcess();
    });
    fDeadlineTimer.setSingleShot(true);
    QObject::connect(&fDeadlineTimer, &QTimer::timeout, &fDeadlineTimer,
                     [this] { App().ScheduleTaskProcess(); });
}

// The handler is detached before the transport is disposed of, so disposal cannot send messages to
// the application. ListingEnded gets `this` while the fields are still alive.
CMyGetTrackServListTask::~CMyGetTrackServListTask() {
    if (fTransport) {
        UTransport::SetMessageHandler(fTransport, nullptr, nullptr);
        UTransport::Dispose(fTransport);
    }
    WipeSecret(fPassword);
    fTracker.ListingEnded(fTrackerId, this);
}

QByteArray CMyGetTrackServListTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArray("Listing tracker...") : "Listing tracker: " + fName + "...";
}

void CMyGetTrackServListTask::StartConnect() {
    // The tunnel decides both the port and the route: with it on, the firewall setting is not
    // used.
    const bool tunnel = App().OptTunnel();
    fTransport = UTransport::New(1, !tunnel, 0);
    UTransport::SetMessageHandler(fTransport, TransportMessage, &App());
    const QByteArray record = TransportAddress::MakeNameRecord(UTrackerProtocol::TrackerHost(fAddress),
                                                               tunnel ? kTrackerTunnelPort : kTrackerPort);
    const SMyAddress& firewall = App().GetFirewallAddress();
    if (!tunnel && !firewall.IsEmpty()) {
        const QByteArray fw = firewall.Record();
        UTransport::StartConnectThruFirewall(fTransport, record.constData(), unsigned(record.size()),
                                             fw.constData(), unsigned(fw.size()), 30, 0);
    } else {
        UTransport::StartConnect(fTransport, record.constData(), unsigned(record.size()), 30);
    }
}

void CMyGetTrackServListTask::Process() {
    switch (fStage) {
    case 1: {
        const QByteArray text = "Listing Tracker \"" + fName + "\"";
        App().SetTaskProgress(this, 0, 1, &text);
        fTracker.SetStatusMsg(fTrackerId, "Connecting...");
        // Both limits run from the start: a tracker (or a SOCKS firewall before it) may stall before the
        // connection is even made.
        fDeadline.setRemainingTime(fLimits.deadlineMs);
        fDeadlineTimer.start(fLimits.deadlineMs);
        fIdleTimer.start(fLimits.idleMs);
        StartConnect();
        fStage = 2;
        [[fallthrough]];
    }
    case 2: {
        unsigned short status = 0;
        try {
            status = UTransport::GetConnectStatus(fTransport);
            // A connection that is up wins over a limit that ran out before the same pass. The
            // failure raised here lands in the catch below, so a timeout and a transport error
            // both end as "Refused".
            if (status != kTransportStatus_Connected && (fTimedOut || fDeadline.hasExpired()))
                __Fail(ErrClass::Network, 111);
        } catch (const SError&) {
            // A tracker that cannot be reached is not worth an alert: the row says so.
            fRefused = true;
            const QByteArray text = "Tracker " + fName + " refused connection";
            App().SetTaskProgress(this, 0, 2, &text);
            fTracker.SetStatusMsg(fTrackerId, "Refused");
            Finish();
            return;
        }
        if (status != kTransportStatus_Connected) return;
        const QByteArray request = UTrackerProtocol::Request();
        UTransport::Send(fTransport, request.constData(), unsigned(request.size()));
        // Time spent connecting does not count as silence, so the idle limit starts afresh with
        // the request. The deadline keeps running from stage 1.
        fTimedOut = false;
        fIdleTimer.start(fLimits.idleMs);
        fStage = 3;
        [[fallthrough]];
    }
    case 3:
        ReceiveAvailable();
        return;
    default:
        return;
    }
}

void CMyGetTrackServListTask::ReceiveAvailable() {
    // What arrived is read before a closed connection counts, so a tracker that sends its last batch and
    // hangs up completes the listing.
    unsigned long taken = 0;
    // One buffer per thread serves all listings, which works because Feed has taken in the bytes
    // before the next Receive overwrites them.
    static thread_local std::vector<uint8_t> buffer(64 * 1024);
    // The amount is tested before each read of up to 64 KiB, so a pass can exceed kReceivePerPass
    // by less than one buffer: at 200 KiB taken, one more full read makes 264 KiB.
    while (!fReader.IsDone() && taken < kReceivePerPass && !SentTooMuchWithoutServers()) {
        const unsigned long available = UTransport::GetReceiveSize(fTransport);
        if (available == 0) break;
        const unsigned long n = UTransport::Receive(fTransport, buffer.data(), buffer.size());
        if (n == 0) break;
        taken += n;
        fReader.Feed(buffer.data(), n);
        if (!fArrived.empty()) {
            fTracker.AddListFromData(fTrackerId, fArrived);
            fArrived.clear();
        }
        if (fReader.HasTotal()) App().SetTaskProgress(this, fReader.Parsed(), fReader.Total());
    }
    // Bytes read in this pass cancel an idle timeout that fired before it.
    if (taken) {
        fTimedOut = false;
        fIdleTimer.start(fLimits.idleMs);
    }
    // Tested ahead of the limits, so a list whose last record came in this pass counts as complete
    // even if the deadline has just passed.
    if (fReader.IsDone()) {
        fIdleTimer.stop();
        fDeadlineTimer.stop();
        App().SetTaskProgress(this, 10, 10);
        if (fReader.Parsed() == 0) fTracker.SetStatusMsg(fTrackerId, "0/0");
        UTransport::Disconnect(fTransport);
        Finish();
        return;
    }
    // Checked before anything else can wait: a tracker that keeps sending never lets the idle limit fire.
    if (SentTooMuchWithoutServers())
        StopListing("The tracker \"" + ShownName() + "\" kept sending without listing any server (" +
                    QByteArray::number(fReader.BatchesWithoutServers()) + " batches, " +
                    QByteArray::number(qulonglong(fReader.BytesWithoutServers())) +
                    " bytes); the listing was stopped.");
    if (fDeadline.hasExpired())
        StopListing("The tracker \"" + ShownName() + "\" did not finish its list within " +
                    SecondsText(fLimits.deadlineMs) + "; the listing was stopped.");
    // The pass ended on its quota and bytes may still be waiting, so the task schedules itself.
    // Returning here also keeps a closed connection from counting before those bytes are read.
    if (taken >= kReceivePerPass) {
        App().ScheduleTaskProcess();
        return;
    }
    // Reached with the list incomplete and nothing left to read, so a closed connection is a
    // failure.
    if (!UTransport::IsConnected(fTransport)) __Fail(ErrClass::Network, 100);
    if (fTimedOut) __Fail(ErrClass::Network, 111);
    // Asks to be told when more arrives.
    if (UTransport::IsReadyToReceive(fTransport, 1)) App().ScheduleTaskProcess();
}

// Both limits are inclusive: with the defaults, 64 batches without a server are accepted and the
// 65th stops the listing. The receive loop tests this too, so reading ends as soon as a limit is
// exceeded.
bool CMyGetTrackServListTask::SentTooMuchWithoutServers() const {
    return fReader.BatchesWithoutServers() > fLimits.batchesWithoutServers ||
           fReader.BytesWithoutServers() > fLimits.bytesWithoutServers;
}

// Stopping the timers first keeps them from scheduling passes for a listing that is ending. The
// throw passes through ReceiveAvailable and out of Process, so callers need no return after this.
void CMyGetTrackServListTask::StopListing(const QByteArray& why) {
    fIdleTimer.stop();
    fDeadlineTimer.stop();
    UTransport::Disconnect(fTransport);
    App().DisplayStandardMessage("Servers", why, 1002, 0, false);
    // Already told: the framework ends the task without a second report.
    SError stopped(ErrClass::Network, 111);
    stopped.silent = true;
    throw stopped;
}
