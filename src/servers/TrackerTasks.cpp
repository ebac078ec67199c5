#include "servers/TrackerTasks.h"

#include "base/SError.h"
#include "client/CMyApplication.h"
#include "crypto/VTCrypt.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"
#include "servers/CMyTracker.h"

namespace {

void TransportMessage(void*, void*, unsigned long msg, const void*, unsigned long) {
    if (gApp) gApp->RunGuarded([&] { gApp->HandleMessage(uint16_t(msg), {}); });
}

// Bytes taken from the connection in one pass; the rest waits for the next.
constexpr unsigned long kReceivePerPass = 256 * 1024;

} // namespace

CMyGetTrackServListTask::CMyGetTrackServListTask(CMyTracker& tracker, const QByteArray& address,
                                                 const QByteArray& trackerName, uint16_t trackerId,
                                                 const QByteArray& login, const QByteArray& password)
    : CMyTask(trackerName.isEmpty() ? QByteArray("Listing tracker...")
                                    : "Listing tracker: " + trackerName + "...",
              true),
      fTracker(tracker), fAddress(address), fName(trackerName), fTrackerId(trackerId), fLogin(login),
      fPassword(password), fReader([this](const SMyTrackedServer& server) { fArrived.push_back(server); }) {
    fIdleTimer.setSingleShot(true);
    QObject::connect(&fIdleTimer, &QTimer::timeout, &fIdleTimer, [this] {
        fTimedOut = true;
        if (gApp) gApp->ScheduleTaskProcess();
    });
}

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
    const bool tunnel = gApp->OptTunnel();
    fTransport = UTransport::New(1, !tunnel, 0);
    UTransport::SetMessageHandler(fTransport, TransportMessage, nullptr);
    const QByteArray record = TransportAddress::MakeNameRecord(UTrackerProtocol::TrackerHost(fAddress),
                                                               tunnel ? kTrackerTunnelPort : kTrackerPort);
    const SMyAddress& firewall = gApp->GetFirewallAddress();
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
        gApp->SetTaskProgress(this, 0, 1, &text);
        fTracker.SetStatusMsg(fTrackerId, "Connecting...");
        StartConnect();
        fStage = 2;
        [[fallthrough]];
    }
    case 2: {
        unsigned short status = 0;
        try {
            status = UTransport::GetConnectStatus(fTransport);
        } catch (const SError&) {
            // A tracker that cannot be reached is not worth an alert: the row says so.
            fRefused = true;
            const QByteArray text = "Tracker " + fName + " refused connection";
            gApp->SetTaskProgress(this, 0, 2, &text);
            fTracker.SetStatusMsg(fTrackerId, "Refused");
            Finish();
            return;
        }
        if (status != kTransportStatus_Connected) return;
        const QByteArray request = UTrackerProtocol::Request();
        UTransport::Send(fTransport, request.constData(), unsigned(request.size()));
        fIdleTimer.start(kIdleTimeoutMs);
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
    static thread_local std::vector<uint8_t> buffer(64 * 1024);
    while (!fReader.IsDone() && taken < kReceivePerPass) {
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
        if (fReader.HasTotal()) gApp->SetTaskProgress(this, fReader.Parsed(), fReader.Total());
    }
    if (taken) fIdleTimer.start(kIdleTimeoutMs);
    if (fReader.IsDone()) {
        fIdleTimer.stop();
        gApp->SetTaskProgress(this, 10, 10);
        if (fReader.Parsed() == 0) fTracker.SetStatusMsg(fTrackerId, "0/0");
        UTransport::Disconnect(fTransport);
        Finish();
        return;
    }
    if (taken >= kReceivePerPass) {
        gApp->ScheduleTaskProcess();
        return;
    }
    if (!UTransport::IsConnected(fTransport)) __Fail(ErrClass::Network, 100);
    if (fTimedOut) __Fail(ErrClass::Network, 111);
    // Asks to be told when more arrives.
    if (UTransport::IsReadyToReceive(fTransport, 1)) gApp->ScheduleTaskProcess();
}
